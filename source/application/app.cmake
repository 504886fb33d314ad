# The application shell (application object, main window and update panel, help windows) and
# the updater executable. Included from this directory's CMakeLists.txt after job.cmake.
# The shell needs both; with the application built they are always there.
foreach(needed flashkeel_theme flashkeel_job)
  if(NOT TARGET ${needed})
    message(FATAL_ERROR "The updater shell needs ${needed}, which this build does not define")
  endif()
endforeach()

flashkeel_embed_binary(FLASHKEEL_BACKGROUND_CPP INPUT ${CMAKE_CURRENT_SOURCE_DIR}/mainwindow/background.jpg
                       ARRAY backgroundJpeg SIZE_NAME backgroundJpegSize)
# The window's icon is the desktop entry's picture, rendered at build time so that the updater
# does not parse and draw the SVG at every start.
find_program(FLASHKEEL_RSVG_CONVERT rsvg-convert)
if(NOT FLASHKEEL_RSVG_CONVERT)
  message(FATAL_ERROR "rsvg-convert (Debian package librsvg2-bin) renders the window's icon; scripts/setup.sh installs it")
endif()
set(FLASHKEEL_ICON_PNG ${CMAKE_CURRENT_BINARY_DIR}/embedded/icon-64.png)
add_custom_command(
  OUTPUT ${FLASHKEEL_ICON_PNG}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/embedded
  COMMAND ${FLASHKEEL_RSVG_CONVERT} -w 64 -h 64 ${PROJECT_SOURCE_DIR}/packaging/flashkeel.svg -o ${FLASHKEEL_ICON_PNG}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/flashkeel.svg
  COMMENT "Rendering the window's icon"
  VERBATIM)
flashkeel_embed_binary(FLASHKEEL_ICON_CPP INPUT ${FLASHKEEL_ICON_PNG} ARRAY iconPng SIZE_NAME iconPngSize)

# Everything but the entry point, so that tests can drive the windows in-process.
add_library(flashkeel_shell STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Application.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/DisplayLoss.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/DriverQuery.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/HelpWindows.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/QuitSignals.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/SessionEndGuard.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/mainwindow/ContentComp.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/mainwindow/HoverTooltips.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/mainwindow/MainWindow.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/mainwindow/UpdateProgressBar.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/WineRepaint.cpp
  ${FLASHKEEL_BACKGROUND_CPP}
  ${FLASHKEEL_ICON_CPP})
flashkeel_platform_sources(flashkeel_shell ${CMAKE_CURRENT_SOURCE_DIR}/InstanceLock)
# Units only Windows has: its crash dumps and its DLL search order.
if(WIN32)
  flashkeel_platform_sources(flashkeel_shell ${CMAKE_CURRENT_SOURCE_DIR}/CrashReport ${CMAKE_CURRENT_SOURCE_DIR}/DllSearch)
endif()
target_include_directories(flashkeel_shell PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/mainwindow)
target_link_libraries(flashkeel_shell PUBLIC flashkeel_juce flashkeel_theme flashkeel_job ${CMAKE_DL_LIBS})
target_compile_options(flashkeel_shell PRIVATE ${FLASHKEEL_WARNINGS})
if(WIN32)
  # SetWindowSubclass (SessionEndGuard).
  target_link_libraries(flashkeel_shell PUBLIC comctl32)
endif()

# Where the window and its button are, for the scripts that drive the updater: beside it.
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/updater-window.env
  COMMAND ${CMAKE_COMMAND} -DHEADER=${CMAKE_CURRENT_SOURCE_DIR}/mainwindow/UpdaterWindow.h
          -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/updater-window.env -P ${PROJECT_SOURCE_DIR}/cmake/UpdaterWindowEnv.cmake
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/mainwindow/UpdaterWindow.h ${PROJECT_SOURCE_DIR}/cmake/UpdaterWindowEnv.cmake
  COMMENT "Writing updater-window.env")
add_custom_target(updater_window_env DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/updater-window.env)

add_executable(vornic-updater ${CMAKE_CURRENT_SOURCE_DIR}/Main.cpp)
add_dependencies(vornic-updater updater_window_env)
# The engine calls libusb; list it after the engine so the linker keeps it.
target_link_libraries(vornic-updater PRIVATE flashkeel_shell flashkeel_job brakka_engine libusb0)
target_compile_options(vornic-updater PRIVATE ${FLASHKEEL_WARNINGS})
if(WIN32)
  # A GUI program (-mwindows): no console window opens beside it.
  set_target_properties(vornic-updater PROPERTIES WIN32_EXECUTABLE TRUE)
  flashkeel_sign_program(vornic-updater)
endif()
