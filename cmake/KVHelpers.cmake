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

# lld links the test programs in a third of the time of the default linker.
find_program(KV_LLD ld.lld)
if(KV_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# The release build's test programs: their own code with -O1, which compiles in three quarters
# of the time of -O3; the libraries under test keep the release settings.
set(KV_TEST_OPTIONS $<$<CONFIG:Release>:-O1>)

# kv_library(NAME [QT] [LIBS ...]): one library per folder, made of the folder's *.cpp.
function(kv_library name)
  cmake_parse_arguments(ARG "" "" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(NOT sources)
    # A folder whose first sources have yet to come.
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp "")
    set(sources ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${KV_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# kv_tests(LIBS ... [THREADS]): every *_test.cpp of the calling folder becomes one test program.
# THREADS marks the folder's tests as threaded: the thread-sanitizer build runs only those.
function(kv_tests)
  cmake_parse_arguments(ARG "THREADS;GUI" "" "LIBS" ${ARGN})
  if(KV_SANITIZE STREQUAL "thread" AND NOT ARG_THREADS)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(source ${tests})
    get_filename_component(stem ${source} NAME_WE)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
    string(REPLACE "/" "_" prefix "${rel}")
    set(target "${prefix}_${stem}")
    add_executable(${target} ${source})
    # No test declares Qt classes of its own; resources still go through AUTORCC.
    set_target_properties(${target} PROPERTIES AUTOMOC OFF)
    target_compile_options(${target} PRIVATE ${KV_WARNINGS} ${KV_TEST_OPTIONS})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
    target_compile_definitions(${target} PRIVATE
      KV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KV_ARTIFACT_DIR="${PROJECT_BINARY_DIR}/artifacts")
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
