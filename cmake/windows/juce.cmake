# JUCE for the Windows cross-build. Debian's JUCE CMake package describes the host, so the
# modules (Debian's copies, unchanged) are compiled here directly into flashkeel_juce, with the
# image libraries built from Debian's sources and MinGW's zlib.
include(${CMAKE_CURRENT_LIST_DIR}/image-libs.cmake)

set(juce_modules juce_core juce_data_structures juce_events juce_graphics juce_gui_basics)

# juce_gui_basics gets one fix for Windows without DXGI (no 3D driver, some virtual machines,
# Wine on a display without GLX): JUCE 7.0.5 dereferences the factory it failed to create, and
# the program crashes as it opens its first window. The other modules are used as Debian ships
# them (the Linux build's FreeType change does not concern Windows, where JUCE does not use FreeType).
flashkeel_patch_juce_module(juce_gui_basics ${PROJECT_SOURCE_DIR}/cmake/patches/juce-win32-without-dxgi.patch)

add_library(flashkeel_juce STATIC)
foreach(module IN LISTS juce_modules)
  if(module STREQUAL juce_gui_basics)
    target_sources(flashkeel_juce PRIVATE ${FLASHKEEL_JUCE_PATCHED_DIR}/${module}/${module}.cpp)
  else()
    target_sources(flashkeel_juce PRIVATE ${FLASHKEEL_JUCE_MODULES_DIR}/${module}/${module}.cpp)
  endif()
  target_compile_definitions(flashkeel_juce PUBLIC JUCE_MODULE_AVAILABLE_${module}=1)
endforeach()
# One object file of juce_gui_basics holds more sections than COFF's default limit.
set_source_files_properties(${FLASHKEEL_JUCE_PATCHED_DIR}/juce_gui_basics/juce_gui_basics.cpp
  PROPERTIES COMPILE_OPTIONS "-Wa,-mbig-obj")

# The patched module first, so that its headers are the ones every file includes.
target_include_directories(flashkeel_juce PUBLIC ${FLASHKEEL_JUCE_PATCHED_DIR} ${FLASHKEEL_JUCE_MODULES_DIR})
target_compile_definitions(flashkeel_juce PUBLIC
  ${FLASHKEEL_JUCE_SETTINGS}
  $<IF:$<CONFIG:Debug>,DEBUG=1 _DEBUG=1,NDEBUG=1 _NDEBUG=1>)
# dxgi.dll, VERSION.dll and WINMM.dll are no KnownDLLs: delay-loaded, so that they load at their
# first call from the system folder the updater has made the only place to look (DllSearch.h),
# never as a copy planted beside the program.
find_program(FLASHKEEL_DLLTOOL ${FLASHKEEL_MINGW_PREFIX}-dlltool REQUIRED)
set(delay_libs)
foreach(dll dxgi version winmm)
  find_library(FLASHKEEL_IMPORT_LIB_${dll} ${dll} REQUIRED)
  set(delay_lib ${CMAKE_BINARY_DIR}/delay-load/lib${dll}-delay.a)
  string(TOUPPER ${dll} upper)
  add_custom_command(
    OUTPUT ${delay_lib}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/delay-load
    COMMAND ${PROJECT_SOURCE_DIR}/platform/windows/delay-lib.sh ${CMAKE_NM} ${FLASHKEEL_DLLTOOL}
            ${FLASHKEEL_IMPORT_LIB_${dll}} ${upper}.dll ${delay_lib}
    DEPENDS ${PROJECT_SOURCE_DIR}/platform/windows/delay-lib.sh ${FLASHKEEL_IMPORT_LIB_${dll}}
    VERBATIM)
  list(APPEND delay_libs ${delay_lib})
endforeach()
add_custom_target(flashkeel-delay-libs DEPENDS ${delay_libs})
add_dependencies(flashkeel_juce flashkeel-delay-libs)

# The Windows libraries JUCE's modules call into beyond those g++ links by default.
target_link_libraries(flashkeel_juce PUBLIC
  flashkeel_jpeg flashkeel_png
  ole32 oleaut32 uuid imm32 ws2_32 wininet shlwapi ${delay_libs} delayimp)
