# flashkeel_patch_juce_module(<module> <patch>)
# Copies one of Debian's JUCE modules into ${FLASHKEEL_JUCE_PATCHED_DIR}/<module> and applies
# <patch> (-p1, relative to the module) there. The copy is made again when the patch or any file
# of the installed module changes, and configuring fails if the patch no longer applies to the
# installed JUCE.
set(FLASHKEEL_JUCE_MODULES_DIR /usr/share/juce/modules CACHE PATH "JUCE 7 modules")
set(FLASHKEEL_JUCE_PATCHED_DIR ${CMAKE_BINARY_DIR}/juce-patched)

function(flashkeel_patch_juce_module module patch)
  set(installed ${FLASHKEEL_JUCE_MODULES_DIR}/${module})
  if(NOT IS_DIRECTORY ${installed})
    message(FATAL_ERROR "No JUCE module ${module} in ${FLASHKEEL_JUCE_MODULES_DIR}")
  endif()

  # The whole module is keyed, not only the files the patch touches: the patched copy compiles
  # the module's other files from the copy too. Directories are watched as well, because dpkg
  # installs files with their packaged (often older) times but renames them into place, which
  # does change the directory's time; without that a JUCE update would not re-run configure.
  file(GLOB_RECURSE files LIST_DIRECTORIES true RELATIVE ${installed} ${installed}/*)
  list(SORT files)
  file(SHA256 ${patch} key)
  set(depends ${patch} ${installed})
  foreach(name IN LISTS files)
    list(APPEND depends ${installed}/${name})
    if(IS_DIRECTORY ${installed}/${name})
      string(SHA256 key "${key}:${name}/")
    else()
      file(SHA256 ${installed}/${name} file_hash)
      string(SHA256 key "${key}:${name}:${file_hash}")
    endif()
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${depends})

  set(stamp ${FLASHKEEL_JUCE_PATCHED_DIR}/${module}.${key})
  if(EXISTS ${stamp})
    return()
  endif()
  find_program(PATCH_PROGRAM patch REQUIRED)
  file(REMOVE_RECURSE ${FLASHKEEL_JUCE_PATCHED_DIR}/${module})
  file(GLOB old_stamps ${FLASHKEEL_JUCE_PATCHED_DIR}/${module}.*)
  if(old_stamps)
    file(REMOVE ${old_stamps})
  endif()
  file(COPY ${installed} DESTINATION ${FLASHKEEL_JUCE_PATCHED_DIR})
  execute_process(COMMAND ${PATCH_PROGRAM} --quiet --forward -p1 -i ${patch}
                  WORKING_DIRECTORY ${FLASHKEEL_JUCE_PATCHED_DIR}/${module} RESULT_VARIABLE patched)
  if(NOT patched EQUAL 0)
    message(FATAL_ERROR "${patch} does not apply to ${installed}")
  endif()
  # file(COPY) keeps the installed times, which may be older than objects built from the
  # previous copy; a fresh time makes the build compile the new copy.
  file(GLOB_RECURSE copied ${FLASHKEEL_JUCE_PATCHED_DIR}/${module}/*)
  if(copied)
    file(TOUCH_NOCREATE ${copied})
  endif()
  file(TOUCH ${stamp})
endfunction()
