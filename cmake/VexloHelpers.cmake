# Adds every immediate sub-folder that has a CMakeLists.txt, so a new area
# never needs an edit of its parent.
function(vexlo_add_subdirs)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${ARGN} ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt
       AND NOT child IN_LIST added)
      add_subdirectory(${child})
      list(APPEND added ${child})
    endif()
  endforeach()
endfunction()

# vexlo_bundle_resource(target...): the targets write files into the bundle's
# resources, so building the bundle builds them.
function(vexlo_bundle_resource)
  add_dependencies(vexlo_bundle_resources ${ARGN})
endfunction()

# vexlo_test(NAME name SOURCES ... LIBS ... LABELS ...)
# One GoogleTest program, its tests discovered into CTest with the labels.
# A test labelled "concurrency" also joins the target vexlo_concurrency_tests,
# which the ThreadSanitizer tree builds and runs. A test labelled with one of
# VEXLO_SANITIZED_LABELS (the editor and its controls, the graphics layer and
# its window, the view, the editor through the bundle, the module's unload,
# the service's exit)
# joins vexlo_sanitized_tests, which the AddressSanitizer and
# UndefinedBehaviorSanitizer tree builds and runs (test.sh selects the same labels).
if(NOT TARGET vexlo_concurrency_tests)
  add_custom_target(vexlo_concurrency_tests)
endif()
if(NOT TARGET vexlo_sanitized_tests)
  add_custom_target(vexlo_sanitized_tests)
endif()
set(VEXLO_SANITIZED_LABELS ui igraphics vst3 editor unload exit)
include(GoogleTest)
function(vexlo_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  # Discovery splits list-valued properties, so the labels are joined into
  # one ("engine_concurrency"); ctest -L takes a pattern, so both
  # "-L engine" and "-L concurrency" still select it.
  string(REPLACE ";" "_" labels "${T_LABELS}")
  set(sanitizer_env "")
  if(VEXLO_SANITIZE MATCHES "address")
    set(sanitizer_env ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp")
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}" ${sanitizer_env})
  if("concurrency" IN_LIST T_LABELS)
    add_dependencies(vexlo_concurrency_tests ${T_NAME})
  endif()
  foreach(label ${VEXLO_SANITIZED_LABELS})
    if(label IN_LIST T_LABELS)
      add_dependencies(vexlo_sanitized_tests ${T_NAME})
      break()
    endif()
  endforeach()
endfunction()
