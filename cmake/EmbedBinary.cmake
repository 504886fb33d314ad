# Compiles a file's bytes into the program. Plain CMake, so the same step serves the Linux build
# and the MinGW cross build alike.
#
#   flashkeel_embed_binary(<out-var> INPUT <file> ARRAY <name> SIZE_NAME <name>)
#
# adds a build step writing a C++ source that defines `const unsigned char <ARRAY>[]` (the bytes,
# no terminating zero) and `const int <SIZE_NAME>` (their number), and sets <out-var> to it.
# The step runs this file as a script: cmake -DINPUT= -DOUTPUT= -DARRAY= -DSIZE_NAME= -P ...

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${INPUT}" bytes HEX)
  string(LENGTH "${bytes}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
  # Lines of 16 bytes keep the generated source readable.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
  get_filename_component(input_name "${INPUT}" NAME)
  file(WRITE "${OUTPUT}.tmp"
    "// Generated from ${input_name}; do not edit.\n"
    "extern const unsigned char ${ARRAY}[];\n"
    "extern const int ${SIZE_NAME};\n"
    "const unsigned char ${ARRAY}[] = {\n    ${bytes}\n};\n"
    "const int ${SIZE_NAME} = ${size};\n")
  # Whole or not at all: an interrupted build never leaves half an array behind.
  file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
  return()
endif()

set(FLASHKEEL_EMBED_BINARY_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(flashkeel_embed_binary out_var)
  cmake_parse_arguments(EMBED "" "INPUT;ARRAY;SIZE_NAME" "" ${ARGN})
  if(NOT EMBED_INPUT OR NOT EMBED_ARRAY OR NOT EMBED_SIZE_NAME)
    message(FATAL_ERROR "flashkeel_embed_binary: INPUT, ARRAY and SIZE_NAME are all needed")
  endif()
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded/${EMBED_ARRAY}.cpp)
  get_filename_component(input_name ${EMBED_INPUT} NAME)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/embedded
    COMMAND ${CMAKE_COMMAND} -DINPUT=${EMBED_INPUT} -DOUTPUT=${output}
            -DARRAY=${EMBED_ARRAY} -DSIZE_NAME=${EMBED_SIZE_NAME} -P ${FLASHKEEL_EMBED_BINARY_SCRIPT}
    DEPENDS ${EMBED_INPUT} ${FLASHKEEL_EMBED_BINARY_SCRIPT}
    COMMENT "Embedding ${input_name}"
    VERBATIM)
  # Data only: warnings there would be noise.
  set_source_files_properties(${output} PROPERTIES COMPILE_OPTIONS "-w")
  set(${out_var} ${output} PARENT_SCOPE)
endfunction()
