# Tests that start the project's programs as child processes need a path they
# can execute. Natively that is the program itself; in a cross build whose
# machine cannot run the target's programs, it is a small launcher script that
# execs the program through CMAKE_CROSSCOMPILING_EMULATOR.
#
#   ocelix_program_launcher(<variable> <target>)
# sets <variable> to a generator expression or path for the target's program.
function(ocelix_program_launcher variable target)
  if(NOT CMAKE_CROSSCOMPILING OR NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(${variable} "$<TARGET_FILE:${target}>" PARENT_SCOPE)
    return()
  endif()
  set(launcher "${CMAKE_BINARY_DIR}/launchers/${target}")
  set(${variable} "${launcher}" PARENT_SCOPE)
  # One launcher per program, however many tests ask for it.
  get_property(made GLOBAL PROPERTY OCELIX_LAUNCHERS)
  if(target IN_LIST made)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY OCELIX_LAUNCHERS "${target}")
  set(command "")
  foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
    string(APPEND command "'${word}' ")
  endforeach()
  file(GENERATE OUTPUT "${launcher}"
    CONTENT "#!/bin/sh\n# Runs the cross-built ${target} through the emulator.\nexec ${command}'$<TARGET_FILE:${target}>' \"$@\"\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endfunction()
