# Build settings shared by every target of ours.

set(KV_WARNINGS -Wall -Wextra)
if(KV_WERROR)
  list(APPEND KV_WARNINGS -Werror)
endif()

if(KV_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(KV_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT KV_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KV_SANITIZE must be empty, 'address' or 'thread'")
endif()
if(KV_SANITIZE)
  # -Og runs the tests about twice as fast as -O0 at hardly more compile time (-O1 takes GCC
  # twice as long under the sanitizers); the line tables of -g1 are all the reports need.
  add_compile_options(-Og -g1)
endif()

if(KV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KV_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++)")
  endif()
  # Line tables are all a crash report needs.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
    -gline-tables-only)
  add_link_options(-fsanitize=address,undefined)
endif()

# lld, where installed, links every program; the test programs in a third of the time of the
# default linker.
find_program(KV_LLD ld.lld)
if(KV_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# The release build's test and fuzz replay programs: their own code with -Og, which compiles in
# two thirds of the time of -O3 (and, unlike -O1 and above, draws no false array bounds warnings
# from GCC 12 inside the precompiled standard headers); the libraries under test keep the release
# settings.
set(KV_TEST_OPTIONS $<$<CONFIG:Release>:-Og>)

# kv_library(NAME [LIBS ...] [EXCLUDE FILE ...]): one static library per folder, made of the
# folder's *.cpp and *.qrc but the EXCLUDE files, linking LIBS for itself and its users.
function(kv_library name)
  cmake_parse_arguments(ARG "" "" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${KV_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  # A Qt library's sources spend most of their compile time in Qt's headers: each library
  # precompiles the common ones once.
  if("Qt6::Widgets" IN_LIST ARG_LIBS)
    target_precompile_headers(${name} PRIVATE ${PROJECT_SOURCE_DIR}/platform/qt/qt_headers.h)
  endif()
endfunction()

# kv_test_settings(TARGET [GUI] LIBS ...): the settings every test program of a folder and its
# precompiled headers share.
function(kv_test_settings target)
  cmake_parse_arguments(ARG "GUI" "" "LIBS" ${ARGN})
  # No test declares Qt classes of its own; resources still go through AUTORCC.
  set_target_properties(${target} PROPERTIES AUTOMOC OFF)
  target_compile_options(${target} PRIVATE ${KV_WARNINGS} ${KV_TEST_OPTIONS})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${target} PRIVATE
    KV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KV_ARTIFACT_DIR="${PROJECT_BINARY_DIR}/artifacts")
  if(ARG_GUI)
    target_compile_definitions(${target} PRIVATE KV_TEST_HEADERS_GUI)
  endif()
endfunction()

# kv_test_headers(NAME [GUI] LIBS ...): the precompiled tests/test_headers.h (the test
# framework's, the standard library's and, for GUI tests, Qt's headers), compiled with the
# settings of the test programs that use it: GCC takes longer to parse those headers than most
# tests' own code.
function(kv_test_headers name)
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp
    CONTENT "// Only the precompiled header is built from here.\n")
  add_library(${name} OBJECT ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  target_precompile_headers(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/test_headers.h)
  kv_test_settings(${name} ${ARGN})
endfunction()

# kv_tests(LIBS ... [THREADS] [GUI]): every *_test.cpp of the calling folder becomes one test
# program and one CTest test, named after the folder below tests/ and the file's stem
# (tests/app/threads/main_thread_gate_test.cpp: app_threads_main_thread_gate_test), labelled unit and run
# offscreen. THREADS marks the folder's tests as threaded (label threads): the thread-sanitizer
# build builds and runs only those. The Qt-free tests of every folder share the precompiled
# headers kv_test_headers; GUI marks a folder of Qt tests, which precompile their own
# <folder>_test_headers with the folder's LIBS, since Qt's compile settings come with those.
function(kv_tests)
  cmake_parse_arguments(ARG "THREADS;GUI" "" "LIBS" ${ARGN})
  if(KV_SANITIZE STREQUAL "thread" AND NOT ARG_THREADS)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" prefix "${rel}")
  set(settings LIBS ${ARG_LIBS})
  set(headers kv_test_headers)
  if(ARG_GUI)
    list(APPEND settings GUI)
    set(headers ${prefix}_test_headers)
    kv_test_headers(${headers} ${settings})
  endif()
  foreach(source ${tests})
    get_filename_component(stem ${source} NAME_WE)
    set(target "${prefix}_${stem}")
    add_executable(${target} ${source})
    kv_test_settings(${target} ${settings})
    target_precompile_headers(${target} REUSE_FROM ${headers})
    set(labels unit)
    if(ARG_THREADS)
      list(APPEND labels threads)
    endif()
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES LABELS "${labels}" TIMEOUT 300
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    set_property(GLOBAL APPEND PROPERTY KV_TEST_TARGETS ${target})
  endforeach()
endfunction()
