# kav_add_library(NAME SOURCES files... [PUBLIC_DEPENDS targets...] [DEPENDS targets...])
# One folder src/NAME as the static library kav_NAME. PUBLIC_DEPENDS are
# what its headers use, DEPENDS what only its sources use. The folders it may
# include from ("other/x.h") follow the same rule as the include paths: its
# own, its depends', and what those export through their PUBLIC_DEPENDS. They
# are kept in the target's KAV_INCLUDES property and checked by
# scripts/check-includes at every build.
define_property(TARGET PROPERTY KAV_INCLUDES BRIEF_DOCS "src/ folders the library may include from"
  FULL_DOCS "The library's own folder and those of the libraries it depends on, as the arrows allow.")
define_property(TARGET PROPERTY KAV_EXPORTS BRIEF_DOCS "src/ folders a dependent may include through this one"
  FULL_DOCS "The library's own folder and what its PUBLIC_DEPENDS export.")

function(kav_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPENDS;DEPENDS" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS OR NOT ARG_SOURCES)
    message(FATAL_ERROR "kav_add_library(${name}): expected SOURCES, PUBLIC_DEPENDS and DEPENDS lists")
  endif()
  set(target kav_${name})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_DEPENDS} PRIVATE ${ARG_DEPENDS})

  set(exports ${name})
  set(includes ${name})
  foreach(dep IN LISTS ARG_PUBLIC_DEPENDS ARG_DEPENDS)
    if(NOT dep MATCHES "^kav_")
      continue()
    endif()
    get_target_property(dep_exports ${dep} KAV_EXPORTS)
    if(NOT dep_exports)
      message(FATAL_ERROR "kav_add_library(${name}): ${dep} must be a kav_add_library target declared before it")
    endif()
    list(APPEND includes ${dep_exports})
    if(dep IN_LIST ARG_PUBLIC_DEPENDS)
      list(APPEND exports ${dep_exports})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES includes)
  list(REMOVE_DUPLICATES exports)
  set_target_properties(${target} PROPERTIES KAV_INCLUDES "${includes}" KAV_EXPORTS "${exports}")
  set_property(GLOBAL APPEND PROPERTY KAV_LIBRARIES ${name})
endfunction()

# kav_add_program(FOLDER TARGET SOURCES files... DEPENDS targets...): the
# program of src/FOLDER, whose includes follow the arrows as a library's do.
function(kav_add_program folder target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPENDS})
  set(includes ${folder})
  foreach(dep IN LISTS ARG_DEPENDS)
    get_target_property(dep_exports ${dep} KAV_EXPORTS)
    list(APPEND includes ${dep_exports})
  endforeach()
  list(REMOVE_DUPLICATES includes)
  list(JOIN includes " " includes)
  set_property(GLOBAL APPEND PROPERTY KAV_PROGRAM_ARROWS "${folder}: ${includes}")
endfunction()

# kav_check_includes(): after every kav_add_library and kav_add_program. Writes the allowed
# folders of each library to include_arrows.txt ("NAME: allowed..."), makes
# every build run scripts/check-includes on it and registers the same check
# as the CTest test include_arrows.
function(kav_check_includes)
  get_property(libraries GLOBAL PROPERTY KAV_LIBRARIES)
  set(arrows "")
  foreach(name IN LISTS libraries)
    get_target_property(includes kav_${name} KAV_INCLUDES)
    list(JOIN includes " " includes)
    string(APPEND arrows "${name}: ${includes}\n")
  endforeach()
  get_property(programs GLOBAL PROPERTY KAV_PROGRAM_ARROWS)
  foreach(line IN LISTS programs)
    string(APPEND arrows "${line}\n")
  endforeach()
  set(arrows_file ${PROJECT_BINARY_DIR}/include_arrows.txt)
  file(WRITE ${arrows_file} "${arrows}")

  set(script ${PROJECT_SOURCE_DIR}/scripts/check-includes)
  set(scanned src tools)
  set(scanned_files "")
  foreach(dir IN LISTS scanned)
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.h ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND scanned_files ${files})
  endforeach()
  set(stamp ${PROJECT_BINARY_DIR}/include_arrows.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${script} ${arrows_file} ${PROJECT_SOURCE_DIR}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${script} ${arrows_file} ${scanned_files}
    COMMENT "Checking includes against the library arrows"
    VERBATIM)
  add_custom_target(include_arrows ALL DEPENDS ${stamp})
  foreach(name IN LISTS libraries)
    add_dependencies(kav_${name} include_arrows)
  endforeach()
  set(KAV_ARROWS_FILE ${arrows_file} PARENT_SCOPE)
endfunction()
