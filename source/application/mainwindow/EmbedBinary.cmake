# Turns a binary file into a C++ source holding its bytes and length:
#   cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=symbol -P EmbedBinary.cmake
# defines `const unsigned char NAME[]` and `const int NAMESize`.
file(READ "${INPUT}" bytes HEX)
string(LENGTH "${bytes}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
# Break the initialiser into lines of 16 bytes.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.\n"
"extern const unsigned char ${NAME}[];\n"
"extern const int ${NAME}Size;\n"
"const unsigned char ${NAME}[] = {\n    ${bytes}\n};\n"
"const int ${NAME}Size = ${size};\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
