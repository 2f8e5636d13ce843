# Warnings for our own targets only; third-party headers come in as SYSTEM.
function(vexa_target_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
endfunction()

# One static library per subsystem folder. Sources are picked up from the folder
# so that adding a class is adding its two files.
function(vexa_subsystem_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;DEFINES;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # EXCLUDE keeps files such as a program's entry point out of the library.
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  if(ARG_DEFINES)
    target_compile_definitions(${name} PUBLIC ${ARG_DEFINES})
  endif()
  vexa_target_warnings(${name})
endfunction()
