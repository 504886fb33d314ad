# JUCE from Debian's juce-modules-source. The modules are compiled once into
# flashkeel_juce; the theme, the application and their tests link that library.
include(${CMAKE_CURRENT_LIST_DIR}/JucePatch.cmake)

# JUCE's settings, the same on every platform. No modal loops: the updater opens its boxes
# asynchronously, and the tests drive the message loop themselves (tests/job/message_loop.h).
# Application.cpp stops the build if this changes.
set(FLASHKEEL_JUCE_SETTINGS
  JUCE_USE_CURL=0
  JUCE_WEB_BROWSER=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_REPORT_APP_USAGE=0
  JUCE_MODAL_LOOPS_PERMITTED=0
  JUCE_STRICT_REFCOUNTEDPOINTER=1
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1)

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows/juce.cmake)
  return()
endif()
find_package(JUCE CONFIG REQUIRED)

# juce_graphics gets one change: a FreeType face's kerning pairs come from its kern table, read
# once, instead of from asking FreeType about every character of the font for each new glyph,
# which made the first paint of a window with a few dozen glyphs cost tens of millions of
# instructions. The package's juce_graphics target compiles the patched copy; its headers are
# unchanged, so the rest of JUCE sees the same declarations.
flashkeel_patch_juce_module(juce_graphics ${CMAKE_CURRENT_LIST_DIR}/patches/juce-freetype-kerning-table.patch)
set_property(TARGET juce_graphics PROPERTY
  INTERFACE_SOURCES ${FLASHKEEL_JUCE_PATCHED_DIR}/juce_graphics/juce_graphics.cpp)

add_library(flashkeel_juce STATIC)
target_link_libraries(flashkeel_juce
  PRIVATE
    juce::juce_core
    juce::juce_data_structures
    juce::juce_events
    juce::juce_graphics
    juce::juce_gui_basics
  PUBLIC
    juce::juce_recommended_config_flags
    juce::juce_recommended_lto_flags)
# Debian's JUCE decodes images with the system libpng and libjpeg; a static library
# has to pass them on to whatever links it.
if(TARGET juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
  target_link_libraries(flashkeel_juce PUBLIC juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()
target_compile_definitions(flashkeel_juce
  PUBLIC
    ${FLASHKEEL_JUCE_SETTINGS}
  INTERFACE
    $<TARGET_PROPERTY:flashkeel_juce,COMPILE_DEFINITIONS>)
target_include_directories(flashkeel_juce
  INTERFACE $<TARGET_PROPERTY:flashkeel_juce,INCLUDE_DIRECTORIES>)
set_target_properties(flashkeel_juce PROPERTIES
  POSITION_INDEPENDENT_CODE TRUE
  VISIBILITY_INLINES_HIDDEN TRUE
  C_VISIBILITY_PRESET hidden
  CXX_VISIBILITY_PRESET hidden)
