# libjpeg-turbo and libpng for the Windows build, compiled from Debian's source packages
# (scripts/fetch-windows-sources.sh fetches them) as static MinGW libraries. They are built
# once into the build tree and kept there; a new configure does not rebuild them.
include(ExternalProject)

set(FLASHKEEL_WINDOWS_SOURCES ${PROJECT_SOURCE_DIR}/.windows-sources CACHE PATH
    "Directory holding the Debian source packages of libjpeg-turbo and libpng1.6")
set(FLASHKEEL_IMAGE_LIBS_PREFIX ${CMAKE_BINARY_DIR}/image-libs)

function(flashkeel_find_dsc var package)
  file(GLOB dsc "${FLASHKEEL_WINDOWS_SOURCES}/${package}_*.dsc")
  list(LENGTH dsc count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "Need exactly one ${package} source package in ${FLASHKEEL_WINDOWS_SOURCES}, "
                        "found ${count}; run scripts/fetch-windows-sources.sh")
  endif()
  set(${var} ${dsc} PARENT_SCOPE)
endfunction()
flashkeel_find_dsc(FLASHKEEL_JPEG_DSC libjpeg-turbo)
flashkeel_find_dsc(FLASHKEEL_PNG_DSC libpng1.6)

find_program(FLASHKEEL_DPKG_SOURCE dpkg-source REQUIRED)

set(image_lib_args
  -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX=${FLASHKEEL_IMAGE_LIBS_PREFIX}
  -DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER})

# dpkg-source checks the files against the .dsc and applies Debian's patches.
ExternalProject_Add(image_lib_jpeg
  PREFIX ${CMAKE_BINARY_DIR}/image-libs-build/jpeg
  DOWNLOAD_COMMAND ${CMAKE_COMMAND} -E rm -rf <SOURCE_DIR>
           COMMAND ${FLASHKEEL_DPKG_SOURCE} --no-copy -x ${FLASHKEEL_JPEG_DSC} <SOURCE_DIR>
  CMAKE_ARGS ${image_lib_args} -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF
             -DWITH_TURBOJPEG=OFF -DWITH_JPEG8=ON
  # Only the library: its command-line tools would double the build.
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target jpeg-static
  INSTALL_COMMAND ${CMAKE_COMMAND} -E make_directory ${FLASHKEEL_IMAGE_LIBS_PREFIX}/lib ${FLASHKEEL_IMAGE_LIBS_PREFIX}/include
          COMMAND ${CMAKE_COMMAND} -E copy <BINARY_DIR>/libjpeg.a ${FLASHKEEL_IMAGE_LIBS_PREFIX}/lib/
          COMMAND ${CMAKE_COMMAND} -E copy <BINARY_DIR>/jconfig.h <SOURCE_DIR>/jpeglib.h <SOURCE_DIR>/jmorecfg.h
                  <SOURCE_DIR>/jerror.h ${FLASHKEEL_IMAGE_LIBS_PREFIX}/include/
  BUILD_BYPRODUCTS ${FLASHKEEL_IMAGE_LIBS_PREFIX}/lib/libjpeg.a
  LOG_DOWNLOAD ON LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)
# JUCE's loader defines JPEG_INTERNALS and so needs libjpeg's private header, and it includes
# jpeglib.h inside a namespace after <windows.h>; libjpeg's jconfig.h then drops its boolean.
ExternalProject_Add_Step(image_lib_jpeg juce_headers
  DEPENDEES install
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=<SOURCE_DIR> -DINCLUDE_DIR=${FLASHKEEL_IMAGE_LIBS_PREFIX}/include
          -P ${CMAKE_CURRENT_LIST_DIR}/libjpeg-juce-headers.cmake)

ExternalProject_Add(image_lib_png
  PREFIX ${CMAKE_BINARY_DIR}/image-libs-build/png
  DOWNLOAD_COMMAND ${CMAKE_COMMAND} -E rm -rf <SOURCE_DIR>
           COMMAND ${FLASHKEEL_DPKG_SOURCE} --no-copy -x ${FLASHKEEL_PNG_DSC} <SOURCE_DIR>
  CMAKE_ARGS ${image_lib_args} -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target png_static
  INSTALL_COMMAND ${CMAKE_COMMAND} -E make_directory ${FLASHKEEL_IMAGE_LIBS_PREFIX}/lib ${FLASHKEEL_IMAGE_LIBS_PREFIX}/include
          COMMAND ${CMAKE_COMMAND} -E copy <BINARY_DIR>/libpng16.a ${FLASHKEEL_IMAGE_LIBS_PREFIX}/lib/
          COMMAND ${CMAKE_COMMAND} -E copy <SOURCE_DIR>/png.h <SOURCE_DIR>/pngconf.h <BINARY_DIR>/pnglibconf.h
                  ${FLASHKEEL_IMAGE_LIBS_PREFIX}/include/
  BUILD_BYPRODUCTS ${FLASHKEEL_IMAGE_LIBS_PREFIX}/lib/libpng16.a
  LOG_DOWNLOAD ON LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)

file(MAKE_DIRECTORY ${FLASHKEEL_IMAGE_LIBS_PREFIX}/include)
find_library(FLASHKEEL_MINGW_ZLIB NAMES libz.a z REQUIRED)

add_library(flashkeel_jpeg STATIC IMPORTED GLOBAL)
set_target_properties(flashkeel_jpeg PROPERTIES
  IMPORTED_LOCATION ${FLASHKEEL_IMAGE_LIBS_PREFIX}/lib/libjpeg.a
  INTERFACE_INCLUDE_DIRECTORIES ${FLASHKEEL_IMAGE_LIBS_PREFIX}/include)
add_dependencies(flashkeel_jpeg image_lib_jpeg)

add_library(flashkeel_png STATIC IMPORTED GLOBAL)
set_target_properties(flashkeel_png PROPERTIES
  IMPORTED_LOCATION ${FLASHKEEL_IMAGE_LIBS_PREFIX}/lib/libpng16.a
  INTERFACE_INCLUDE_DIRECTORIES ${FLASHKEEL_IMAGE_LIBS_PREFIX}/include
  INTERFACE_LINK_LIBRARIES ${FLASHKEEL_MINGW_ZLIB})
add_dependencies(flashkeel_png image_lib_png)
