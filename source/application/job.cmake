# The update job and the firmware it carries. No USB provider is linked here: the application
# links libusb, the tests link the simulated pedal.

flashkeel_embed_binary(FIRMWARE_CPP INPUT ${CMAKE_CURRENT_SOURCE_DIR}/firmware/KestrinFirmware.hex
                       ARRAY firmwareHex SIZE_NAME firmwareHexSize)

add_library(flashkeel_job STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/ProgressClass.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/BasicDFUProtocolClass.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/FirmwareImage.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/UserState.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/UpdateLog.cpp
  ${FIRMWARE_CPP})
flashkeel_platform_sources(flashkeel_job ${CMAKE_CURRENT_SOURCE_DIR}/FirmwareFile)
target_include_directories(flashkeel_job PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(flashkeel_job PUBLIC flashkeel_juce brakka_engine)
target_compile_options(flashkeel_job PRIVATE ${FLASHKEEL_WARNINGS})
