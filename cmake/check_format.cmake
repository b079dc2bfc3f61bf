# Fails when a source file differs from what clang-format makes of it with the project's
# .clang-format.
#   cmake -DROOT=<source dir> [-DCLANG_FORMAT=<program>] -P check_format.cmake

cmake_minimum_required(VERSION 3.25)

if(NOT ROOT)
  message(FATAL_ERROR "ROOT is not set")
endif()
if(NOT CLANG_FORMAT)
  find_program(CLANG_FORMAT NAMES clang-format clang-format-14 REQUIRED)
endif()

set(files "")
foreach(folder IN ITEMS src tests bench tools)
  file(GLOB_RECURSE found "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp")
  list(APPEND files ${found})
endforeach()
list(SORT files)

execute_process(COMMAND "${CLANG_FORMAT}" --dry-run --Werror ${files}
                WORKING_DIRECTORY "${ROOT}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Not formatted as .clang-format says (see above); clang-format -i fixes it")
endif()
list(LENGTH files count)
message(STATUS "${count} files formatted")
