# The update job and the firmware it carries. No USB provider is linked here: the application
# links libusb, the tests link the simulated pedal.

set(FIRMWARE_HEX ${CMAKE_CURRENT_SOURCE_DIR}/firmware/KestrinFirmware.hex)
set(FIRMWARE_CPP ${CMAKE_CURRENT_BINARY_DIR}/firmware/KestrinFirmware.cpp)
add_custom_command(
  OUTPUT ${FIRMWARE_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/firmware
  COMMAND ${CMAKE_COMMAND} -DINPUT=${FIRMWARE_HEX} -DOUTPUT=${FIRMWARE_CPP}
          -DARRAY=firmwareHex -DSIZE_NAME=firmwareHexSize
          -P ${CMAKE_CURRENT_SOURCE_DIR}/firmware/embed.cmake
  DEPENDS ${FIRMWARE_HEX} ${CMAKE_CURRENT_SOURCE_DIR}/firmware/embed.cmake
  COMMENT "Embedding KestrinFirmware.hex"
  VERBATIM)

add_library(flashkeel_job STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/ProgressClass.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/BasicDFUProtocolClass.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/FirmwareImage.cpp
  ${FIRMWARE_CPP})
# The firmware file's folder handling is per platform.
if(WIN32)
  target_sources(flashkeel_job PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/FirmwareFileWindows.cpp)
else()
  target_sources(flashkeel_job PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/FirmwareFilePosix.cpp)
endif()
target_include_directories(flashkeel_job PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(flashkeel_job PUBLIC flashkeel_juce brakka_engine)
target_compile_options(flashkeel_job PRIVATE ${FLASHKEEL_WARNINGS})
# The generated array is data only; warnings there would be noise.
set_source_files_properties(${FIRMWARE_CPP} PROPERTIES COMPILE_OPTIONS "-w")
