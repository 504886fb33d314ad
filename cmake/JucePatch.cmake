# flashkeel_patch_juce_module(<module> <patch>)
# Copies one of Debian's JUCE modules into ${FLASHKEEL_JUCE_PATCHED_DIR}/<module> and applies
# <patch> (-p1, relative to the module) there. The copy is made again only when the patch
# changes, and configuring fails if the patch no longer applies to the installed JUCE.
set(FLASHKEEL_JUCE_MODULES_DIR /usr/share/juce/modules CACHE PATH "JUCE 7 modules")
set(FLASHKEEL_JUCE_PATCHED_DIR ${CMAKE_BINARY_DIR}/juce-patched)

function(flashkeel_patch_juce_module module patch)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${patch})
  file(SHA256 ${patch} hash)
  set(stamp ${FLASHKEEL_JUCE_PATCHED_DIR}/${module}.${hash})
  if(EXISTS ${stamp})
    return()
  endif()
  find_program(PATCH_PROGRAM patch REQUIRED)
  file(REMOVE_RECURSE ${FLASHKEEL_JUCE_PATCHED_DIR}/${module})
  file(GLOB old_stamps ${FLASHKEEL_JUCE_PATCHED_DIR}/${module}.*)
  if(old_stamps)
    file(REMOVE ${old_stamps})
  endif()
  file(COPY ${FLASHKEEL_JUCE_MODULES_DIR}/${module} DESTINATION ${FLASHKEEL_JUCE_PATCHED_DIR})
  execute_process(COMMAND ${PATCH_PROGRAM} --quiet --forward -p1 -i ${patch}
                  WORKING_DIRECTORY ${FLASHKEEL_JUCE_PATCHED_DIR}/${module} RESULT_VARIABLE patched)
  if(NOT patched EQUAL 0)
    message(FATAL_ERROR "${patch} does not apply to ${FLASHKEEL_JUCE_MODULES_DIR}/${module}")
  endif()
  file(TOUCH ${stamp})
endfunction()
