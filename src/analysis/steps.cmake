# Sources of the step-level analysis: step frontiers, compound routing, step cost decomposition,
# their JSON forms and terminal reports.
target_sources(quarvel_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/step_analysis.cc
  ${CMAKE_CURRENT_LIST_DIR}/step_costs.cc
  ${CMAKE_CURRENT_LIST_DIR}/step_json.cc
  ${CMAKE_CURRENT_LIST_DIR}/step_report.cc
)
