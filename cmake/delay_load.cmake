# vintrala_delay_load(TARGET DLL...): TARGET loads each DLL only when a function of it is first
# called, not when the program starts. Static Qt links Direct3D 9 and 11 and DXGI (for GPU
# rendering and the GPU probe) into every program, though a Widgets window painted with GDI never
# calls them; loaded at start, they bring in the graphics drivers (under Wine, its whole 3D stack).
# For each DLL a delay-import library, made with dlltool from mingw-w64's own import library,
# takes the import library's name in a folder searched first, so the -l<dll> that Qt's targets
# ask for finds it.
function(vintrala_delay_load target)
  set(_dir ${CMAKE_CURRENT_BINARY_DIR}/delay_load)
  file(MAKE_DIRECTORY ${_dir})
  foreach(_dll IN LISTS ARGN)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=lib${_dll}.a
                    OUTPUT_VARIABLE _import OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    if(NOT IS_ABSOLUTE "${_import}" OR NOT EXISTS "${_import}")
      message(FATAL_ERROR "No import library lib${_dll}.a for ${_dll}.dll")
    endif()
    execute_process(COMMAND ${CMAKE_NM} ${_import} OUTPUT_VARIABLE _symbols COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "[^\n]* I __imp_[^\n]*" _imports "${_symbols}")
    set(_def "LIBRARY ${_dll}.dll\nEXPORTS\n")
    foreach(_line IN LISTS _imports)
      string(REGEX REPLACE ".* I __imp_" "" _name "${_line}")
      string(APPEND _def "${_name}\n")
    endforeach()
    file(WRITE ${_dir}/${_dll}.def "${_def}")
    execute_process(COMMAND ${CMAKE_DLLTOOL} --input-def ${_dir}/${_dll}.def --dllname ${_dll}.dll
                            --output-delaylib ${_dir}/lib${_dll}.a
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  target_link_directories(${target} BEFORE PRIVATE ${_dir})
  # The helper that loads the DLL at the first call.
  target_link_libraries(${target} PRIVATE delayimp)
endfunction()
