// The host program's commands, in help order: the one list the parser, the
// help texts, the man page and the shell completion are made from. Each
// row gives a command's texts, how its options fill its option structure,
// and its function (commands.h). The only file of the commands that knows
// the parser.
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/command.h"
#include "tools/commands.h"

namespace tool {
namespace {

struct Texts {
  std::string path;      // words after the program name: "run", "table info"
  std::string group;     // heading it is listed under in the program's help
  std::string synopsis;  // arguments after the path, for the usage line
  std::string summary;   // one line in the program's help
  std::string description;  // paragraphs, blank-line separated; wrapped on output
};

Command Entry(Texts t) {
  Command c;
  c.path = std::move(t.path);
  c.group = std::move(t.group);
  c.synopsis = std::move(t.synopsis);
  c.summary = std::move(t.summary);
  c.description = std::move(t.description);
  return c;
}

// A command that only groups others ("table").
Command Group(Texts t) { return Entry(std::move(t)); }

// A command without options.
Command Plain(Texts t, int (*run)()) {
  Command c = Entry(std::move(t));
  c.run = run;
  return c;
}

// A command whose line is parsed into its option structure O, which the
// parser fills and the function then reads. One structure a command, made
// with the table.
template <typename O>
Command With(Texts t, std::type_identity_t<void (*)(CLI::App&, O&)> options, int (*run)(const O&)) {
  Command c = Entry(std::move(t));
  auto parsed = std::make_shared<O>();
  c.options = [parsed, options](CLI::App& app) { options(app, *parsed); };
  c.run = [parsed, run] { return run(*parsed); };
  return c;
}

void FileArgument(CLI::App& app, std::string& file) { app.add_option("FILE", file, "the table (.dbf)")->required(); }

void TableArgument(CLI::App& app, std::string& table, bool required) {
  CLI::Option* o = app.add_option("TABLE", table, "the table: its path, or its name in the data directory");
  if (required) o->required();
}

void ScheduleArguments(CLI::App& app, ScheduleOptions& o) {
  app.add_flag("--user", o.user, "the user's own timer or task rather than the system's");
  app.add_option("--into", o.into, "write the definitions into DIR and register nothing")->type_name("DIR");
  app.add_option("--name", o.name, "the units' or the task's name (default cvdbrx-tuneup)")->type_name("NAME");
}

const std::vector<Command>& Table() {
  // Parents before their children: the parser adds a subcommand to its
  // parent's app.
  static const std::vector<Command> table = {
      Group({"archive", "support", "", "the records the tune-up removed: list, show, restore",
         "Every record a tune-up removes (the later records repeating a key of a unique tag, "
         "and the deleted records its pack drops) is archived first, in the folder "
         "CVLOG-Archive beside its table, one file per run and table, for as many days as "
         "[Archive] KeepDays of cvdbrx.conf says (default 90; 0 keeps no archive). The "
         "archive holds client data, encrypted as its table is."}),
      Plain({"catalogue", "support", "", "which table names get which index tags",
         "Prints the built-in table catalogue the tune-up rebuilds indexes from: "
         "the tags of each named table, then the rules by which other base names "
         "get their tags (letter case ignored). Tables the catalogue does not know "
         "are left alone."}, Catalogue),
      With({"check", "support", "[--reset-users-always]", "diagnose an installation read-only: what a tune-up started now would do",
         "A read-only diagnosis and dry run: the edition and the files and "
         "directories found, whether cvdbrx.conf is used or refused (another "
         "user's, or writable by others), whether the encryption key is "
         "configured and opens the tables, whether usage reporting is configured, "
         "whether a tune-up is running already (its log is held) and whether the suite's "
         "main program is running (a tune-up then updates nothing).\n\n"
         "Then what a run started now would do, by the same rules as the run: per "
         "client table the counts over the records the file holds, the header "
         "repair (a count too low or too high), the records the pack drops and "
         "those a tune-up deletes for repeating a key of a unique tag, the tags "
         "against the catalogue, an index the reader's structural check refuses "
         "(a tune-up rebuilds it), a pack's new index still waiting to be put in place, "
         "a table another program holds, and a damaged record (a deletion flag neither "
         "blank nor *: a tune-up leaves such a table alone); per journal what the "
         "repair and compaction would leave (entries and about how many bytes), and "
         "the rescue copies pending; the users file and ~users.lck, each ~$ "
         "temporary file (deleted, or the one that would end the run), and the "
         "common table's pack. It ends with the totals and a verdict. "
         "--reset-users-always foretells a run given that flag.\n\n"
         "Changes no byte of the installation. Exits 0 when a run now would do "
         "its work; 1 when it would update no table (the main program is running, or "
         "no table could be treated); 4 when it would be refused or stopped (another "
         "tune-up is running, or a ~$ file it cannot delete ends it); 3 when the "
         "directory is no installation a run could start on. The reason goes to "
         "standard error as well."},
         [](CLI::App& app, CheckOptions& o) {
           app.add_flag("--reset-users-always", o.resetUsersAlways,
                        "foretell a run that resets the network users file even when tables fail");
         },
         Check),
      Plain({"demo", "getting started", "", "make a sample installation and run the tune-up on it",
         "Writes a sample installation (see cvdbrx sample-install --help) into a "
         "new directory under the temporary directory, runs the scheduled Clientra "
         "Tune-up on it with the progress window shown (see --progress), then "
         "prints what the run did (as cvdbrx run does) and where the installation "
         "is. Exits as cvdbrx run does."}, Demo),
      With({"help", "help", "[COMMAND...] [--man] [--bash-completion]", "describe the program or one command",
         "Prints the program's help, or a command's (the same as 'cvdbrx COMMAND "
         "--help'). --man prints the man page in roff, --bash-completion a bash "
         "completion script; both are made from the command table and installed "
         "with the program."},
         [](CLI::App& app, HelpOptions& o) {
           // Not bound: main hands the words after "help" to RunHelpFor
           // before the line is parsed.
           app.add_option("COMMAND", "the command to describe");
           app.add_flag("--man", o.man, "print the man page (roff)");
           app.add_flag("--bash-completion", o.bashCompletion, "print the bash completion script");
         },
         Help),
      With({"history", "scheduler", "[--last N]", "show the last runs of the tune-up and the direct entry points",
         "Reads cvdbrx-history.jsonl beside the tune-up log in the common-files "
         "directory: one JSON object a line, appended by every run, reindex, "
         "repair-journals and compact-journals of this program, at most 1,000 "
         "runs and 16 MiB kept. Prints one line a run (when it started, the entry point, its exit "
         "code and result, its tables and journals, the files it waited for, its "
         "time), the newest last; under --json the whole records "
         "(docs/operations.md describes them)."},
         [](CLI::App& app, HistoryOptions& o) {
           app.add_option("--last", o.last, "how many runs to show (default 10)")->check(CLI::PositiveNumber);
         },
         History),
      Plain({"info", "scheduler", "", "load the task library and describe its tasks",
         "Loads the task library, then prints GetDllVersion, GetTaskCount and, for "
         "every task, its task description record, IncludeThisTask and "
         "AreThereOptions. --json prints {\"version\":..,\"taskCount\":..,\"tasks\":[{..}]}."}, Info),
      Group({"journal", "support", "dump FILE.jn1", "show what a journal file (.jn1) holds",
         "Commands for one journal file."}),
      Plain({"repair-journals", "direct entry points", "", "merge records that journals carry under two keys (RepairJournals)",
         "Checks that the directory is an installation with a current-year "
         "directory, then calls the task library's RepairJournals: every journal "
         "under the current-year directory is repaired, and compacted when larger "
         "than 204,800 bytes. Prints each journal's size, entries and damaged "
         "stretches before and after, and the rescue copies left pending. Exits 5 "
         "when a journal was held by another program through every wait or left "
         "as it was (each named with its reason), or a rescue copy is pending."}, RepairJournals),
      Plain({"compact-journals", "direct entry points", "", "drop superseded entries from large journals (CompactJournals)",
         "Checks that the directory is an installation with a current-year "
         "directory, then calls the task library's CompactJournals: journals "
         "without an update counter, and every journal larger than 204,800 bytes, "
         "under the current-year directory are compacted. Prints each journal "
         "before and after. Exits 5 when a journal was held or left as it was "
         "(for instance its rescue copy could not be saved on a full disk), each "
         "named with its reason."}, CompactJournals),
      Plain({"reindex", "direct entry points", "", "run the direct reindex of every client table (ReindexClientra)",
         "Checks first that the directory is an installation with its common-files "
         "and client data directories and that the configured key opens its "
         "tables. Then calls the task library's ReindexClientra: every client "
         "table of the data directory gets its header repaired, its indexes "
         "rebuilt, the later copies of repeated keys deleted and is packed; a "
         "usage report is posted when records were deleted, and the common table "
         "is packed. Prints each table's record count before and after, and the "
         "outcome the task library reported for a table it could not treat (held, "
         "failed, with the engine's message). Exits 0 when every table was done, "
         "5 when one was left untreated or failed.\n\n"
         "The data directory is [UninstallInfo] ClientraDir of the main settings "
         "file that the product file corprd18.ini names (beside this program, or "
         "in --install-dir DIR)."}, Reindex),
      With({"run", "scheduler", "[--reset-users-always] [--if-due] [--quiet]", "run the scheduled Clientra Tune-up (DoTask) on the installation",
         "Checks first that the directory is an installation (the product file, "
         "the main settings file it names, the common-files, client data and "
         "current-year directories) and that the configured encryption key opens "
         "its tables; if not, says so and exits with 3 before the task library is "
         "called.\n\n"
         "Then brings up the host's own engine context with the key, hands it to "
         "DoTask(0) of the task library in a TASKRUNINFO, and prints the entry the "
         "run appended to the tune-up log and what became of everything: each "
         "client table's outcome (changed, unchanged, held, failed and why, not "
         "treated, log table, not in catalogue) with its counts before and after, each journal before "
         "and after and the rescue copies pending, the users file, the temporary "
         "files, the common table, and the elapsed time.\n\n"
         "Each table's and journal's outcome is what the task library reported "
         "of it, with the engine's message for a failure (see the exit codes). "
         "Exits 0 when done, 1 when the task's result is 1 (no table was "
         "updated; journals may have been), 5 when done but a table or journal "
         "was left untreated or failed, 4 when the task library ended the run on "
         "a failure (the log or a temporary file it could not open or delete, "
         "told as the run's \"failure\"; a run refused because another is "
         "running shows no after-state). Ctrl-C or "
         "SIGTERM stops the run after the table or journal it is on (a wait for "
         "a file another program holds is cut short): the log entry is written, "
         "\"interrupted: N of M tables done; run again to finish\" is printed and "
         "the exit code is 130 (143 for SIGTERM); a second signal ends it at once. "
         "Uncatalogued and log tables are left alone by design and do not count.\n\n"
         "--if-due runs only when the task's schedule says the run is due, as "
         "the suite's scheduler would (cvdbrx schedule installs a timer that "
         "asks every quarter of an hour): the task record's DayToRun names the "
         "days (seven 0/1 values from Sunday on, or day names) and HostText the "
         "time of day from which a day's run is due (\"04\", or \"04:30\"); it is "
         "due when the latest such time up to now came after the last run of "
         "the run history that was neither refused nor interrupted (a machine "
         "that was off runs once when it is back). Not due, it says when the "
         "last run was and the next is due, and exits 0 without loading the "
         "installation's tables; a run it makes ends with the next due time. "
         "--quiet prints only the tables and journals that failed or were left "
         "undone, the rescue copies pending and the result line, for a "
         "scheduler's mail (nothing at all when --if-due finds the run not due); "
         "--json is not changed by it."},
         [](CLI::App& app, RunOptions& o) {
           app.add_flag("--reset-users-always", o.resetUsersAlways,
                        "reset the network users file even when tables failed");
           app.add_flag("--if-due", o.ifDue, "run only when the task's schedule says the run is due");
           app.add_flag("--quiet", o.quiet, "print only what failed or was left undone, and the result line");
         },
         Run),
      With({"sample-install", "getting started", "DIR [--records N] [--seed S] [--encrypt]", "write a sample installation with the faults the tune-up repairs",
         "Writes a complete installation into DIR, which must be new, empty or an "
         "earlier sample (marked by its SAMPLE-INSTALLATION.txt): the product file "
         "corprd18.ini, the main settings file, the schedule file and cvdbrx.conf; "
         "a common-files directory (the common table eindb.dbf with deleted "
         "records, users.net, ~users.lck, temporary ~$ files, the account record); "
         "a client data directory with one table per catalogue entry holding fake "
         "client data (repeated keys in unique tags, deleted records, a header "
         "whose record count is wrong, a table without its index, an uncatalogued "
         "table, a CVLOG file); a save directory with temporary files; and a "
         "current-year tree of journals (a record under two keys, damaged "
         "stretches, a journal without a counter, one larger than 204,800 bytes). "
         "The same seed gives the same bytes."},
         [](CLI::App& app, SampleInstallOptions& o) {
           app.add_option("DIR", o.dir, "the directory to write")->required();
           app.add_option("--records", o.sample.records, "live client records per table (default 24)")
               ->type_name("N")
               ->check(CLI::Range(1u, 100000u));
           app.add_option("--seed", o.sample.seed, "seed of the fake data (default 1)")->type_name("S");
           app.add_flag("--encrypt", o.sample.encrypt,
                        "encrypt the client tables and their indexes with a new random 16-character key, written "
                        "to DIR/cvdbrx.conf (never printed)");
         },
         SampleInstall),
      Group({"schedule", "scheduler", "", "have the system's scheduler start run --if-due: install, remove, show",
         "Has the system's own scheduler start 'cvdbrx --install-dir DIR run "
         "--if-due --quiet' on the installation every quarter of an hour, so that "
         "the tune-up runs when the task's schedule says it is due (see run): "
         "on Linux a systemd service and timer, in the user's unit folder "
         "(--user, ~/.config/systemd/user) or the system's (/etc/systemd/system, "
         "the service then runs as the owner of the installation's directory); "
         "on Windows a Task Scheduler task, defined in the system's task XML and "
         "registered with schtasks (--user: the user's own, while logged on; "
         "else as SYSTEM). DIR is the installation's directory: --install-dir, or "
         "the program's own. The paths are quoted for the system that reads them "
         "back, so no character of theirs changes what runs; on Windows a path "
         "holding two '%' or more is refused, as Task Scheduler would read "
         "%NAME% in it as a variable. --into DIR writes the files there instead "
         "and registers nothing (to look at them, or for a package); --name names "
         "the units or the task (default cvdbrx-tuneup), one a schedule."}),
      Plain({"status", "scheduler", "", "say whether a run is going on now and how far it is",
         "A run of this program (run, reindex, repair-journals, compact-journals) "
         "holds cvdbrx-run.lck beside the tune-up log and keeps "
         "cvdbrx-status.json there: the entry point, when it started, the table it "
         "works on (n of m) and the file it waits for. Prints that; when the lock "
         "is free no run is going on, and a status file left behind says that the "
         "last run ended without finishing (a crash or a kill)."}, Status),
      Group({"table", "support", "", "look at and mend one xBase table: info, walk, list, seek, reindex, pack, maintain",
         "Look at and mend one table through the engine calls the library uses, with the "
         "installation's encryption key (CVDBRX_ENCRYPTION_KEY, or [Engine] EncryptionKey of "
         "cvdbrx.conf beside the task library or in --install-dir)."}),
      With({"archive list", "support", "[TABLE]", "per run and table: the records archived and why",
         "For each run and table: the records archived, how many were repeats and how many were "
         "deleted before the run, how many were restored, and the file. A file whose run stopped "
         "before its table changed is marked pending: its records are still in the table."},
         [](CLI::App& app, ArchiveListOptions& o) { TableArgument(app, o.table, false); }, ArchiveList),
      With({"archive show", "support", "TABLE [--for EXPR] [--run RUN]", "the archived records of a table, as table list shows them",
         "Prints each archived record of the table with its run and its number in that run's "
         "file, field by field, the archive's own fields last (ARC_RECNO the record's number in "
         "the table, ARC_REASON R a repeat or D deleted before the run, ARC_TAG and ARC_KEY the "
         "key repeated, ARC_TIME the run's time, ARC_STATE R once restored). --for keeps the "
         "records for which a logical expression is true; --run shows one run."},
         [](CLI::App& app, ArchiveShowOptions& o) {
           TableArgument(app, o.table, true);
           app.add_option("--for", o.forExpr, "keep records for which the expression is true")->type_name("EXPR");
           app.add_option("--run", o.run, "one run, as archive list names it")->type_name("RUN");
         },
         ArchiveShow),
      With({"archive restore", "support", "TABLE --record N ... [--run RUN]", "put archived records back into their table",
         "Appends the archived records named (their numbers in the run's file, as archive show "
         "gives them) to the table, rebuilds its index, and marks them restored in the archive. "
         "A record that would repeat a key of a unique tag of the table, one restored already "
         "and one whose run stopped before it left the table are refused and named; the "
         "command then exits 6. With several archived runs of the table, --run names one."},
         [](CLI::App& app, ArchiveRestoreOptions& o) {
           TableArgument(app, o.table, true);
           app.add_option("--record", o.records, "an archived record's number")->type_name("N")->required();
           app.add_option("--run", o.run, "the run, as archive list names it")->type_name("RUN");
         },
         ArchiveRestore),
      With({"journal dump", "support", "FILE.jn1", "a journal's counter, entries and damaged stretches",
         "Prints the journal's update counter and every entry as loading reads it "
         "(kind, auxCode, table, recordKey, field, value), then each stretch of "
         "bytes that loading passed over and why, and whether a rescue copy is "
         "pending. Reads the file only; the journal may be in use elsewhere. Entry "
         "values are client data: keep the output as you keep the journal."},
         [](CLI::App& app, JournalDumpOptions& o) { app.add_option("FILE", o.file, "the journal file")->required(); },
         JournalDump),
      With({"schedule install", "scheduler", "[--user] [--into DIR] [--name NAME]",
         "write the definitions and enable them",
         "Writes the service and timer (Linux) or the task's XML (Windows) and "
         "has the system take them: systemctl daemon-reload and enable --now the "
         "timer; schtasks /Create /XML. Installing again replaces them."},
         [](CLI::App& app, ScheduleOptions& o) { ScheduleArguments(app, o); }, ScheduleInstall),
      With({"schedule remove", "scheduler", "[--user] [--into DIR] [--name NAME]",
         "disable the schedule and remove its definitions",
         "Disables and stops the timer and removes the service and the timer "
         "(then systemctl daemon-reload), or deletes the task (schtasks /Delete). "
         "Exits 6 when there was no such schedule."},
         [](CLI::App& app, ScheduleOptions& o) { ScheduleArguments(app, o); }, ScheduleRemove),
      With({"schedule show", "scheduler", "[--user] [--into DIR] [--name NAME]",
         "the definitions, what the system says of them, and when the run is next due",
         "Prints the definition files (Linux, or with --into), what the system says "
         "of the schedule (systemctl list-timers; schtasks /Query /XML), and, for "
         "an installation, when the run was last and is next due by the task's "
         "schedule."},
         [](CLI::App& app, ScheduleOptions& o) { ScheduleArguments(app, o); }, ScheduleShow),
      With({"table info", "support", "FILE.dbf", "the table's structure, counts and index tags",
         "In the manner of DISPLAY STRUCTURE: each field's number, name, type, offset in the "
         "record, width and decimals; the record and deleted counts, a header whose record count "
         "is wrong flagged; encryption; and the production index's tags (key, FOR, unique, key "
         "length, key count)."}, [](CLI::App& app, TableFileOptions& o) { FileArgument(app, o.file); }, TableInfo),
      With({"table walk", "support", "FILE.dbf --tag NAME", "record number and key of every entry of a tag, in index order",
         "Prints the record number and key text of every entry of a tag, in index order. A tag "
         "the index does not hold is reported with the tags it does hold."},
         [](CLI::App& app, TableWalkOptions& o) {
           FileArgument(app, o.file);
           app.add_option("--tag", o.tag, "the tag to walk")->type_name("NAME")->required();
         },
         TableWalk),
      With({"table reindex", "support", "FILE.dbf", "rebuild the production index from the tags it holds",
         "Rebuilds the production index from the tag definitions it holds; a unique tag "
         "whose keys repeat, or a damaged record (its deletion flag neither blank nor *), "
         "is reported and the old index kept."}, [](CLI::App& app, TableFileOptions& o) { FileArgument(app, o.file); }, TableReindex),
      With({"table list", "support", "FILE.dbf [--fields A,B] [--deleted] [--for EXPR] [--tsv]", "the records of a table, as LIST does",
         "Prints every live record (with --deleted also those marked deleted, flagged *), field "
         "by field; --fields names the fields to show, --for keeps the records for which a "
         "logical expression is true. A damaged record (its deletion flag neither blank nor *) "
         "is shown whatever the options, flagged ?, and named on standard error; the command "
         "then exits 6. On a terminal the columns are lined up by each field's width; piped, or "
         "with --tsv, the cells are separated by tabs. The only way to read an encrypted "
         "table: the output is client data, keep it as you keep the table."},
         [](CLI::App& app, TableListOptions& o) {
           FileArgument(app, o.file);
           app.add_option("--fields", o.fields, "the fields to show, comma-separated")->type_name("A,B");
           app.add_flag("--deleted", o.deleted, "also the records marked deleted");
           app.add_option("--for", o.forExpr, "keep records for which the expression is true")->type_name("EXPR");
           app.add_flag("--tsv", o.tsv, "tab-separated cells, also on a terminal");
         },
         TableList),
      With({"table seek", "support", "FILE.dbf --tag NAME KEY", "the records whose key in a tag begins with KEY",
         "Prints the records whose key in the tag begins with KEY (as SEEK with SET EXACT OFF), "
         "in index order; exits 1 when there is none."},
         [](CLI::App& app, TableSeekOptions& o) {
           FileArgument(app, o.file);
           app.add_option("KEY", o.key, "the key, or its beginning")->required();
           app.add_option("--fields", o.fields, "the fields to show, comma-separated")->type_name("A,B");
           app.add_option("--tag", o.tag, "the tag to search")->type_name("NAME")->required();
           app.add_flag("--tsv", o.tsv, "tab-separated cells, also on a terminal");
         },
         TableSeek),
      With({"table pack", "support", "FILE.dbf", "remove deleted records and rebuild the index",
         "Removes the records marked deleted and rebuilds the production index. A table with a "
         "damaged record (its deletion flag neither blank nor *) is reported and left as it is."}, [](CLI::App& app, TableFileOptions& o) { FileArgument(app, o.file); }, TablePack),
      With({"table maintain", "support", "FILE.dbf", "the tune-up's treatment of one table",
         "Does to one client table what a tune-up does to each: repairs a header whose record "
         "count is wrong, rebuilds the index from the catalogue, deletes the later records "
         "that repeat a key of a unique tag, and packs the table. The same code as the task "
         "library's, with the installation's key; a table another program holds is waited "
         "for as the tune-up waits (six tries, ten seconds apart). Log tables and tables not "
         "in the catalogue are refused before anything is touched, and a table with a damaged "
         "record (its deletion flag neither blank nor *) is left byte for byte. The records it "
         "removes are archived first, as a run archives them (cvdbrx archive)."}, [](CLI::App& app, TableFileOptions& o) { FileArgument(app, o.file); }, TableMaintain),
  };
  return table;
}

}  // namespace

std::vector<const Command*> Commands() {
  std::vector<const Command*> out;
  for (const Command& c : Table()) out.push_back(&c);
  return out;
}

const Command* FindCommand(const std::string& path) {
  for (const Command& c : Table())
    if (c.path == path) return &c;
  return nullptr;
}

}  // namespace tool
