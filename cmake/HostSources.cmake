# ce_add_host_sources(TARGET): compiles ctlhost's sources, all but its main,
# into TARGET with the host's include folders, definitions and libraries, so
# that a test or fuzz program calls the host's pieces in-process. ctlhost must
# be defined.
function(ce_add_host_sources target)
  get_target_property(host_sources ctlhost SOURCES)
  get_target_property(host_dir ctlhost SOURCE_DIR)
  set(sources "")
  foreach(source ${host_sources})
    if(NOT source STREQUAL "main.cpp")
      if(IS_ABSOLUTE ${source})
        # Made by a rule of the host folder (the page's files); the
        # program is built first so that the file is there.
        set_source_files_properties(${source} PROPERTIES GENERATED TRUE)
        list(APPEND sources ${source})
      else()
        list(APPEND sources ${host_dir}/${source})
      endif()
    endif()
  endforeach()
  target_sources(${target} PRIVATE ${sources})
  add_dependencies(${target} ctlhost)
  target_include_directories(${target} PRIVATE ${host_dir})
  # ctlhost's own libraries: the packages it imports are made again under the
  # same names in the caller's folder, so its list of libraries resolves there
  # too.
  find_package(PkgConfig REQUIRED)
  find_package(Threads REQUIRED)
  pkg_check_modules(LUA54 QUIET IMPORTED_TARGET lua5.4)
  pkg_check_modules(LIBEDIT REQUIRED IMPORTED_TARGET libedit)
  target_link_libraries(${target} PRIVATE $<TARGET_PROPERTY:ctlhost,LINK_LIBRARIES>)
  target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:ctlhost,INCLUDE_DIRECTORIES>)
  target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:ctlhost,COMPILE_DEFINITIONS>)
endfunction()
