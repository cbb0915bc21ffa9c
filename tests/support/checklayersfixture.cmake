# cmake -DPYTHON=<python3> -DCHECK=<tools/check-layers> -DFIXTURE=<dir> -P checklayersfixture.cmake
# Runs the layer check on a fixture tree and compares its report with the
# fixture's expected.txt; the check must fail on it.
execute_process(COMMAND "${PYTHON}" "${CHECK}" "${FIXTURE}"
  OUTPUT_VARIABLE report RESULT_VARIABLE result)
file(READ "${FIXTURE}/expected.txt" expected)
if(result EQUAL 0)
  message(FATAL_ERROR "the layer check passed a tree with upward includes:\n${report}")
endif()
if(NOT report STREQUAL expected)
  message(FATAL_ERROR "report:\n${report}\nexpected:\n${expected}")
endif()
