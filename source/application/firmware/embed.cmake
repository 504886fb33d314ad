# Turns a file into a C++ source with a byte array and its size (cmake -P).
# Inputs: INPUT, OUTPUT, ARRAY, SIZE_NAME.
file(READ "${INPUT}" content HEX)
string(LENGTH "${content}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
# One line per 32 bytes keeps the generated source readable.
string(REPEAT "0x..," 32 line_pattern)
string(REGEX REPLACE "(${line_pattern})" "\\1\n" bytes "${bytes}")
get_filename_component(input_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${input_name}; do not edit.\n"
  "extern const unsigned char ${ARRAY}[];\n"
  "extern const int ${SIZE_NAME};\n"
  "const unsigned char ${ARRAY}[] = {\n${bytes}\n};\n"
  "const int ${SIZE_NAME} = ${size};\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
