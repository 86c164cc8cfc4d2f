# SPDX-License-Identifier: GPL-3.0-or-later
# vennor_add_test(NAME name SOURCES a.cpp ... LIBS lib ... [LABELS l ...] [GUI] [BUS])
# One test executable, always registered with CTest. GUI tests run on Qt's offscreen platform,
# on a 1920x1080 screen (its own default, 800x600, is smaller than the window). BUS tests run
# on D-Bus session buses of their own, started and stopped around them by
# tests/alerts/private-bus.sh (outside the test process, whose sanitizer may not survive a fork).
function(vennor_add_test)
  cmake_parse_arguments(T "GUI;BUS" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} vennor_testsupport GTest::gtest GTest::gtest_main Threads::Threads)
  if(T_BUS)
    add_test(NAME ${T_NAME} COMMAND ${PROJECT_SOURCE_DIR}/tests/alerts/private-bus.sh $<TARGET_FILE:${T_NAME}>)
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  endif()
  # No test reads the settings or the holiday file of the user who runs it.
  set(env "VENNOR_TOOLS_DIR=${CMAKE_BINARY_DIR}/bin" "VENNOR_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
      "VENNOR_CONFIG=${CMAKE_BINARY_DIR}/no-settings.ini" "XDG_STATE_HOME=${CMAKE_BINARY_DIR}/test-state"
      "XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-config"
      "XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-data/${T_NAME}"
      # Nor shows its alerts on that user's desktop: BUS tests get a bus of their own.
      "DBUS_SESSION_BUS_ADDRESS=unix:path=${CMAKE_BINARY_DIR}/no-session-bus")
  if(T_GUI)
    list(APPEND env "QT_QPA_PLATFORM=offscreen:configfile=${PROJECT_SOURCE_DIR}/tests/support/offscreen-1920x1080.json")
    list(APPEND T_LABELS gui)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# vennor_add_fake_clock_test(NAME name TEST test FILTER pattern)
# Runs the cases of `test` that match the gtest `pattern` again as CTest entry `name`, with
# libfaketime (Debian package faketime) preloaded and its offset file named in
# VENNOR_FAKE_CLOCK_FILE, so that testsupport::FakeWallClock moves the process's wall clock.
# Left out where the library is missing and in sanitizer builds, whose runtime must come
# first in a process.
find_file(VENNOR_LIBFAKETIME libfaketime.so.1 PATH_SUFFIXES faketime PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
function(vennor_add_fake_clock_test)
  cmake_parse_arguments(T "" "NAME;TEST;FILTER" "" ${ARGN})
  if(NOT VENNOR_LIBFAKETIME OR VENNOR_SANITIZE)
    return()
  endif()
  set(clock_file ${CMAKE_BINARY_DIR}/test-fake-clock/${T_NAME})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/test-fake-clock)
  add_test(NAME ${T_NAME} COMMAND ${T_TEST} --gtest_filter=${T_FILTER})
  get_test_property(${T_TEST} ENVIRONMENT env)
  get_test_property(${T_TEST} LABELS labels)
  list(APPEND env "LD_PRELOAD=${VENNOR_LIBFAKETIME}" "FAKETIME_TIMESTAMP_FILE=${clock_file}" "FAKETIME_NO_CACHE=1"
       "FAKETIME_DONT_FAKE_MONOTONIC=1" "VENNOR_FAKE_CLOCK_FILE=${clock_file}")
  set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
  if(labels)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${labels}")
  endif()
endfunction()
