# Writes a completion script of vantor-find, which makes it from its own option table.
# Usage: cmake -DTOOL=path/to/vantor-find -DSHELL_NAME=bash|zsh|fish -DOUT=file -P completions.cmake
cmake_policy(VERSION 3.20)
execute_process(COMMAND ${TOOL} --print-completions ${SHELL_NAME} OUTPUT_FILE ${OUT}
                RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "${TOOL} --print-completions ${SHELL_NAME} failed")
endif()
