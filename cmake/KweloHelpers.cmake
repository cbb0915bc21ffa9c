# Small helpers shared by the source, test and benchmark trees.

# kwelo_glob_sources(<out-var> <dir>... [RECURSE])
# Collects the .cpp/.h files of the given directories (relative to src/).
# Globbing keeps the lists in step when files are added; CONFIGURE_DEPENDS
# re-runs the glob on every build.
function(kwelo_glob_sources out)
  cmake_parse_arguments(ARG "RECURSE" "BASE" "" ${ARGN})
  if(NOT ARG_BASE)
    set(ARG_BASE "${PROJECT_SOURCE_DIR}/src")
  endif()
  set(result)
  foreach(dir IN LISTS ARG_UNPARSED_ARGUMENTS)
    if(ARG_RECURSE)
      file(GLOB_RECURSE found CONFIGURE_DEPENDS
        "${ARG_BASE}/${dir}/*.cpp" "${ARG_BASE}/${dir}/*.h")
    else()
      file(GLOB found CONFIGURE_DEPENDS
        "${ARG_BASE}/${dir}/*.cpp" "${ARG_BASE}/${dir}/*.h")
    endif()
    list(APPEND result ${found})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# kwelo_add_test(<name> SOURCES ... LIBS ... [GL] [LABELS ...])
# One GoogleTest executable per library target. Tests that need OpenGL or a
# window (GL) run on the xcb platform under the Xvfb server that tools/test
# starts; all others run on the offscreen platform.
function(kwelo_add_test name)
  cmake_parse_arguments(ARG "GL" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE kwelo_test_support ${ARG_LIBS})
  set(labels ${ARG_LABELS})
  if(ARG_GL)
    list(APPEND labels gl)
    set(env "QT_QPA_PLATFORM=xcb")
  else()
    set(env "QT_QPA_PLATFORM=offscreen")
  endif()
  # gtest_discover_tests passes PROPERTIES on as separate words: an empty or
  # list value shifts every property after it, so each value is one word.
  # testmain.cpp sets KWELO_NONINTERACTIVE itself. A GoogleTest skip shows as
  # skipped: gtest_discover_tests registers "[  SKIPPED ]" as the skip marker.
  set(properties ENVIRONMENT "${env}" TIMEOUT 300)
  list(LENGTH labels labelCount)
  if(labelCount GREATER 1)
    message(FATAL_ERROR "kwelo_add_test(${name}): one label at most, got ${labels}")
  elseif(labelCount EQUAL 1)
    list(APPEND properties LABELS "${labels}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()

# kwelo_layer_sources(<out-var> <layer>)
# The .cpp/.h files under src/ that cmake/layers.txt assigns to the layer: the
# longest entry (folder or file) that matches a file's path decides, as in
# tools/check-layers. Library targets take their files from here, so that
# each builds one layer's files and nothing else.
function(kwelo_layer_sources out layer)
  set(layer_file "${PROJECT_SOURCE_DIR}/cmake/layers.txt")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${layer_file}")
  file(STRINGS "${layer_file}" lines)
  set(current "")
  foreach(raw IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${raw}")
    if(line MATCHES "^[ \t]*$")
      continue()
    endif()
    if(line MATCHES "^[ \t]")
      set(names "${line}")
    elseif(line MATCHES "^layer ([^:]+):(.*)$")
      string(STRIP "${CMAKE_MATCH_1}" current)
      set(names "${CMAKE_MATCH_2}")
    else()
      set(current "")
      continue()
    endif()
    separate_arguments(names UNIX_COMMAND "${names}")
    foreach(name IN LISTS names)
      set("_kwelo_layer_of_${name}" "${current}")
    endforeach()
  endforeach()
  set(src "${PROJECT_SOURCE_DIR}/src")
  file(GLOB_RECURSE candidates CONFIGURE_DEPENDS "${src}/*.cpp" "${src}/*.h")
  set(result)
  foreach(file IN LISTS candidates)
    file(RELATIVE_PATH rel "${src}" "${file}")
    string(REPLACE "/" ";" parts "${rel}")
    list(LENGTH parts count)
    set(found "")
    set(end ${count})
    while(end GREATER 0 AND found STREQUAL "")
      list(SUBLIST parts 0 ${end} prefix)
      string(JOIN "/" candidate ${prefix})
      if(DEFINED "_kwelo_layer_of_${candidate}")
        set(found "${_kwelo_layer_of_${candidate}}")
      endif()
      math(EXPR end "${end} - 1")
    endwhile()
    if(found STREQUAL "" AND count EQUAL 1 AND DEFINED "_kwelo_layer_of_.")
      set(found "${_kwelo_layer_of_.}")
    endif()
    if(found STREQUAL layer)
      list(APPEND result "${file}")
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()
