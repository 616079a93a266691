# The host program's sources but its library loader and its scheduler's
# tools, which are the system's (task_library.cpp and schedule_system.cpp
# here, win32/task_library_win32.cpp and win32/schedule_system_win32.cpp on
# Windows).
set(CVDBRX_HOST_SOURCES
    cmd_archive.cpp cmd_catalogue.cpp cmd_check.cpp cmd_demo.cpp cmd_help.cpp cmd_info.cpp
    cmd_journal.cpp cmd_journal_runs.cpp cmd_reindex.cpp cmd_run.cpp
    cmd_sample_install.cpp cmd_table.cpp cmd_table_maintain.cpp command.cpp command_table.cpp config_file.cpp engine_context.cpp
    help_text.cpp installation_check.cpp interrupt_scope.cpp main.cpp opt_install_dir.cpp
    opt_core_dumps.cpp opt_journal_failure.cpp parser.cpp progress_display.cpp run_activity.cpp
    run_history.cpp run_status.cpp cmd_history.cpp cmd_schedule.cpp cmd_status.cpp due_check.cpp schedule_due.cpp schedule_units.cpp
    task_info.cpp tuneup_host.cpp tuneup_report.cpp versions.cpp)
list(TRANSFORM CVDBRX_HOST_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/src/tools/)
