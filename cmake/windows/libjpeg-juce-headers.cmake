# Makes the installed libjpeg headers fit JUCE's JPEG loader (cmake -P, SOURCE_DIR, INCLUDE_DIR).
file(COPY ${SOURCE_DIR}/jpegint.h DESTINATION ${INCLUDE_DIR})

# libjpeg's Windows jconfig.h leaves `boolean` to rpcndr.h once <windows.h> was read. JUCE
# includes jpeglib.h inside its own namespace and then names jpeglibNamespace::boolean, which
# only exists if the typedef is made there; under C++ it always is.
set(jconfig ${INCLUDE_DIR}/jconfig.h)
file(READ ${jconfig} text)
set(guard "#ifndef __RPCNDR_H__")
set(fixed "#if !defined(__RPCNDR_H__) || defined(__cplusplus)")
string(FIND "${text}" "${fixed}" already)
if(already EQUAL -1)
  string(FIND "${text}" "${guard}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${jconfig}: no '${guard}' to adjust")
  endif()
  string(REPLACE "${guard}" "${fixed}" text "${text}")
  file(WRITE ${jconfig} "${text}")
endif()
