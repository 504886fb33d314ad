# What the Windows cross-build uses in place of Debian's libraries.

# GoogleTest from Debian's source package (googletest), built with our compiler.
set(FLASHKEEL_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the Windows build")
if(NOT EXISTS ${FLASHKEEL_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources at ${FLASHKEEL_GTEST_SOURCE}: install the googletest package")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${FLASHKEEL_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# libusb-win32: our own declaration of its API, and a forwarder that loads libusb0.dll at run time.
set(LIBUSB_INCLUDE_DIR ${PROJECT_SOURCE_DIR}/platform/windows/include)
add_library(libusb0 STATIC ${PROJECT_SOURCE_DIR}/platform/windows/libusb0_loader.cpp)
target_include_directories(libusb0 PUBLIC ${LIBUSB_INCLUDE_DIR})
target_compile_options(libusb0 PRIVATE ${FLASHKEEL_WARNINGS})
# SHGetKnownFolderPath and CoTaskMemFree, for the folders libusb0.dll may be loaded from.
target_link_libraries(libusb0 PUBLIC shell32 ole32 uuid)

# Authenticode signing when a certificate is given.
include(${CMAKE_CURRENT_LIST_DIR}/signing.cmake)
