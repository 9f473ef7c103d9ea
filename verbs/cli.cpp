// SPDX-License-Identifier: MIT
// The command line's front end: the verbs and their options, parsed into
// the requests of the jobs, and a table that runs the verb parsed.
#include "cli.h"

#include "cli_docs.h"
#include "collection_verbs.h"
#include "host.h"
#include "say.h"
#include "session.h"
#include "verbs.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Refuses an empty value: a script's unset variable must not stand for the default.
const CLI::Validator not_empty(
    [](const std::string &value) { return value.empty() ? std::string("an empty value") : ""; }, "",
    "NOT EMPTY");

// Refuses a rate of 0 or less, which would stand for config.ini's.
const CLI::Validator a_rate(
    [](const std::string &value) {
      return atoi(value.c_str()) > 0 ? std::string() : "not a rate: " + value;
    },
    "", "RATE");

// The options every verb that talks to the reader takes.
void add_port_options(CLI::App *verb, std::string *name, int *baud) {
  verb->add_option("--port", *name,
                   "the reader's port: COM3 (any COM number on Windows), a device such as "
                   "/dev/ttyUSB0 on Linux and macOS, or 1 to 16 for the menu's port of that "
                   "number; default: config.ini's")
      ->check(not_empty);
  verb->add_option("--baud", *baud, baud_help("; default: config.ini's"))->check(a_rate);
}

// Adds --passes to a verb that dumps, with its default.
void add_passes_option(CLI::App *verb, int *passes, const char *help) {
  // The range is said in the help's words, not as the validator's own.
  verb->add_option("--passes", *passes, help)
      ->check(CLI::Range(1, static_cast<int>(MAX_PASSES)).description(""));
}

// Returns true when arg is one of the options of app itself (not of its
// verbs), alone or as --name=value.
bool is_option_of(const CLI::App &app, const char *arg) {
  std::string name = arg;
  name = name.substr(0, name.find('='));
  for (const CLI::Option *option : app.get_options()) {
    if (option->check_name(name)) return true;
  }
  return false;
}

// The options of the verbs that look dumps up in the DATs.
void add_dat_options(CLI::App *verb, dat_choice *dats) {
  CLI::Option *none =
      verb->add_flag("--no-dat", dats->none, "use no DAT, not even the data folder's");
  verb->add_option("--dat", dats->files,
                   "a DAT to look the files up in: Logiqx XML (No-Intro's) or clrmamepro text, "
                   "bare or in a zip; one file each time, and --dat may be given again; "
                   "default: every DAT that tollenbrix dat add kept")
      ->excludes(none)
      ->check(not_empty);
}

// Adds --json to a verb.
void add_json_option(CLI::App *verb, bool *json) {
  verb->add_flag("--json", *json, "one JSON document on standard output instead of the text");
}

// What the verbs' options were parsed into.
struct parsed {
  port_choice port = {"", 0};
  bool json = false;
  dump_request dump = {};
  backup_request backup = {};
  restore_request restore = {};
  verify_request verify = {};
  photos_request photos = {};
  std::vector<std::string> dat_files;
  bool dat_force = false;
  std::string dat_name;
  std::string collection_key;
  dat_choice collection_dats = {};
  verify_request collection_import = {};
  int listen_port = 0;
  bool no_browser = false;
};

// A verb of the command line, and what runs it once it is parsed.
struct verb_entry {
  CLI::App *verb;
  std::function<int()> run;
};

// Declares the verbs that talk to the reader into app, each with what runs
// it, and what the values complete with where a file is not what they take.
void declare_reader_verbs(CLI::App &app, parsed &p, std::vector<verb_entry> &verbs,
                          std::vector<completion_hint> &hints) {
  CLI::App *header = app.add_subcommand("header", "show the cartridge header");
  add_port_options(header, &p.port.name, &p.port.baud);
  add_json_option(header, &p.json);
  verbs.push_back({header, [&p] { return verb_header(p.port, p.json); }});

  CLI::App *dump_rom = app.add_subcommand("dump-rom", "dump the ROM into TITLE.gb, then verify it");
  CLI::App *dump_save = app.add_subcommand("dump-save", "dump the save RAM into TITLE.sav");
  p.dump.passes = 1;
  for (CLI::App *dump : {dump_rom, dump_save}) {
    add_port_options(dump, &p.port.name, &p.port.baud);
    dump->add_option("-o,--output", p.dump.output,
                     "the file to dump into (default: named after the title)")
        ->check(not_empty);
    dump->add_flag("--force", p.dump.force, "replace the file if it exists");
    bool rom = dump == dump_rom;
    add_passes_option(dump, &p.dump.passes,
                      rom ? "read the ROM up to N times (1 to 9) until two reads agree or the "
                            "database has a read; twice at least unless the database has the "
                            "first; default: 2"
                          : "read the save up to N times (1 to 9) until two reads agree; "
                            "default: 1");
    add_json_option(dump, &p.json);
    verbs.push_back({dump, [&p, rom] {
                       p.dump.reader = reader_choice{p.port, nullptr};
                       p.dump.rom = rom;
                       return verb_dump(p.dump, p.json);
                     }});
  }
  add_dat_options(dump_rom, &p.dump.dats);

  CLI::App *backup = app.add_subcommand(
      "backup", "back the cartridge up: its ROM and its save, each read until two reads agree, "
                "and a report, named after the title or the DAT's game");
  add_port_options(backup, &p.port.name, &p.port.baud);
  CLI::Option *folder =
      backup
          ->add_option("--dir", p.backup.folder, "the folder the files go into; default: this one")
          ->check(not_empty);
  hints.push_back({folder, COMPLETE_FOLDER});
  add_dat_options(backup, &p.backup.dats);
  p.backup.passes = 3;
  add_passes_option(backup, &p.backup.passes,
                    "read each part up to N times (1 to 9) until two reads agree, or the "
                    "database has a ROM read; twice at least unless the database has the ROM's "
                    "first; default: 3");
  backup->add_flag("--force", p.backup.force, "replace files that exist");
  add_json_option(backup, &p.json);
  verbs.push_back({backup, [&p] {
                     p.backup.reader = reader_choice{p.port, nullptr};
                     return verb_backup(p.backup, p.json);
                   }});

  CLI::App *restore = app.add_subcommand(
      "restore", "write FILE into the cartridge's save RAM, after backing up the save there, "
                 "and read it back to compare");
  add_port_options(restore, &p.port.name, &p.port.baud);
  restore->add_option("FILE", p.restore.file, "the save file")->required();
  restore->add_flag("--yes", p.restore.confirmed,
                    "do not ask before the save on the cartridge is replaced");
  restore->add_flag("--no-backup", p.restore.no_backup,
                    "do not back up the cartridge's save first");
  restore->add_flag("--force", p.restore.force,
                    "write the first bytes of a file longer than the cartridge's save RAM");
  add_json_option(restore, &p.json);
  verbs.push_back({restore, [&p] {
                     p.restore.reader = reader_choice{p.port, nullptr};
                     return verb_restore(p.restore, p.json);
                   }});
}

// Declares the verbs that need no reader into app, each with what runs it,
// and what the values complete with where a file is not what they take.
void declare_other_verbs(CLI::App &app, parsed &p, std::vector<verb_entry> &verbs,
                         std::vector<completion_hint> &hints) {
  CLI::App *ports = app.add_subcommand("ports", "list the serial ports there are, and which of "
                                                "them the menu reaches");
  add_json_option(ports, &p.json);
  verbs.push_back({ports, [&p] { return verb_ports(p.json); }});
  CLI::App *config = app.add_subcommand(
      "config", "write config.ini in this folder, so that the menu opens PORT at BAUD");
  config->add_option("--port", p.port.name, "COM1 to COM16, 1 to 16, or a device one of them names")
      ->required();
  config->add_option("--baud", p.port.baud, baud_help(""))->required();
  verbs.push_back({config, [&p] { return verb_config(p.port.name, p.port.baud); }});

  CLI::App *verify = app.add_subcommand(
      "verify", "check dumps: the header's checksums and boot logo, the size, CRC32, MD5, "
                "SHA-1 and SHA-256, and the DATs' entries");
  verify
      ->add_option("FILE", p.verify.paths,
                   "the files to check, and folders whose .gb, .gbc and .sav files are checked")
      ->required();
  add_dat_options(verify, &p.verify.dats);
  CLI::Option *rename =
      verify->add_flag("--rename", p.verify.rename,
                       "give each dump a DAT names as good the DAT's name, and its save with it");
  verify->add_flag("--dry-run", p.verify.dry_run, "say what --rename would do, and do nothing")
      ->needs(rename);
  verify
      ->add_option("--logo", p.verify.logo,
                   "draw the dump's boot logo as the console does, into this PNG file (one dump)")
      ->check(not_empty);
  verify
      ->add_option("--threads", p.verify.threads,
                   "read and check at most N files at once, each on a thread of its own; "
                   "default: one a core of the machine; 1 reads one file after another, as a "
                   "disk that seeks (or a machine busy with other work) may prefer")
      ->check(CLI::Range(1, static_cast<int>(VERIFY_MAX_THREADS)).description(""));
  add_json_option(verify, &p.json);
  verbs.push_back({verify, [&p] { return verb_verify(p.verify, p.json); }});

  CLI::App *photos = app.add_subcommand(
      "photos", "write the photos of a Game Boy Camera's save as PNG files: the album's, in its "
                "order, a contact sheet, and the deleted ones still in their slots");
  photos
      ->add_option("SAVE", p.photos.save,
                   "the camera's save (131072 bytes); without it the save is dumped from the "
                   "reader first, as dump-save does")
      ->check(not_empty);
  CLI::Option *pictures = photos
                              ->add_option("-o,--output", p.photos.folder,
                                           "the folder the pictures go into; default: this one")
                              ->type_name("DIR")
                              ->check(not_empty);
  hints.push_back({pictures, COMPLETE_FOLDER});
  p.photos.scale = 1;
  photos
      ->add_option("--scale", p.photos.scale, "draw each pixel N times larger (1 to 8); default: 1")
      ->check(CLI::Range(1, 8).description(""));
  photos->add_flag("--force", p.photos.force, "replace pictures of the same names");
  add_port_options(photos, &p.port.name, &p.port.baud);
  p.photos.passes = 1;
  add_passes_option(photos, &p.photos.passes,
                    "when the save is dumped, read it up to N times (1 to 9) until two reads "
                    "agree; default: 1");
  add_json_option(photos, &p.json);
  verbs.push_back({photos, [&p] {
                     p.photos.reader = reader_choice{p.port, nullptr};
                     return verb_photos(p.photos, p.json);
                   }});

  CLI::App *dat = app.add_subcommand("dat", "keep the DATs that the checks use by default");
  dat->require_subcommand(1);
  CLI::App *dat_add = dat->add_subcommand(
      "add",
      "check DATs (Logiqx XML or clrmamepro text, bare or in a zip) and keep copies of them");
  dat_add->add_option("FILE", p.dat_files, "the DATs")->required();
  dat_add->add_flag("--force", p.dat_force,
                    "keep a DAT that has no entries, or none of a Game Boy ROM");
  verbs.push_back({dat_add, [&p] { return verb_dat_add(p.dat_files, p.dat_force); }});
  CLI::App *dat_list = dat->add_subcommand("list", "list the DATs kept");
  add_json_option(dat_list, &p.json);
  verbs.push_back({dat_list, [&p] { return verb_dat_list(p.json); }});
  CLI::App *dat_remove = dat->add_subcommand("remove", "remove a DAT kept");
  CLI::Option *kept =
      dat_remove
          ->add_option("NAME", p.dat_name, "its file's name, or its name as dat list shows it")
          ->required();
  hints.push_back({kept, COMPLETE_KEPT_DATS});
  verbs.push_back({dat_remove, [&p] { return verb_dat_remove(p.dat_name); }});

  CLI::App *gui = app.add_subcommand(
      "gui", "serve the page, from which the whole cartridge is read, backed up, verified and "
             "restored in a browser, on 127.0.0.1 only, until its Quit or Ctrl-C");
  add_port_options(gui, &p.port.name, &p.port.baud);
  gui->add_option("--listen-port", p.listen_port,
                  "the port of 127.0.0.1 the page listens on (1 to 65535); default: a free one")
      ->check(CLI::Range(1, 65535).description(""));
  gui->add_flag("--no-browser", p.no_browser, "only print the page's address, and open no browser");
  verbs.push_back({gui, [&p] {
                     return verb_gui(page_options{p.listen_port, !p.no_browser, p.port});
                   }});
}

// Declares the collection's verbs into app, each with what runs it: the
// verbs of collection before collection itself, which alone lists.
void declare_collection_verbs(CLI::App &app, parsed &p, std::vector<verb_entry> &verbs) {
  CLI::App *collection = app.add_subcommand(
      "collection", "list the cartridges backed up: each one's last backup, its verdict and the "
                    "saves kept, as the catalogue in the data folder records every backup");
  add_json_option(collection, &p.json);
  CLI::App *show = collection->add_subcommand(
      "show", "show a cartridge's history and its save versions, newest first, each with its file");
  show->add_option("KEY", p.collection_key,
                   "the cartridge: its ROM's SHA-1 (or its first digits), its title or its DAT's "
                   "game")
      ->required()
      ->check(not_empty);
  add_json_option(show, &p.json);
  verbs.push_back({show, [&p] { return verb_collection_show(p.collection_key, p.json); }});
  CLI::App *missing = collection->add_subcommand(
      "missing", "list the games a DAT has that the collection never backed up good, and count "
                 "them: have and miss");
  add_dat_options(missing, &p.collection_dats);
  add_json_option(missing, &p.json);
  verbs.push_back({missing, [&p] { return verb_collection_missing(p.collection_dats, p.json); }});
  CLI::App *import = collection->add_subcommand(
      "import", "record the backups in folders made before the catalogue, or by another program, "
                "by verifying their files");
  import->add_option("DIR", p.collection_import.paths, "the folders (and files) to record")
      ->required();
  add_dat_options(import, &p.collection_import.dats);
  add_json_option(import, &p.json);
  verbs.push_back({import, [&p] { return verb_collection_import(p.collection_import, p.json); }});
  CLI::App *check = collection->add_subcommand(
      "check", "look at every file the catalogue records and say which are missing or changed");
  add_json_option(check, &p.json);
  verbs.push_back({check, [&p] { return verb_collection_check(p.json); }});
  verbs.push_back({collection, [&p] { return verb_collection_list(p.json); }});
}

// Says why argv's first argument is no verb or option of app, when it is
// not. Returns true when it names one.
bool known_first(CLI::App &app, int argc, char **argv) {
  if (argc < 2) return true;
  // CLI11 would take an unknown verb for a stray argument, and say of an
  // unknown option before the verb only that a verb is required.
  if (argv[1][0] != '-') {
    bool known = false;
    for (const CLI::App *verb : app.get_subcommands([](CLI::App *) { return true; }))
      known = known || verb->get_name() == argv[1];
    if (!known) say("unknown verb %s (see tollenbrix --help)", argv[1]);
    return known;
  }
  if (is_option_of(app, argv[1])) return true;
  bool of_a_verb = false;
  for (const CLI::App *verb : app.get_subcommands([](CLI::App *) { return true; }))
    of_a_verb = of_a_verb || is_option_of(*verb, argv[1]);
  say("unknown option %s%s (see tollenbrix --help)", argv[1],
      of_a_verb ? ": the options of a verb come after it" : "");
  return false;
}

// Parses the arguments and runs the verb they name. Returns its exit status.
int run_verb(int argc, char **argv) {
  CLI::App app{"Tollenbrix drives a Game Boy cartridge reader on a serial port. Without "
               "arguments it shows its menu; with a verb it does that one thing and ends.",
               "tollenbrix"};
  app.set_version_flag("--version", "tollenbrix " TOLLENBRIX_VERSION);
  app.require_subcommand(1);
  app.footer("Exit status: 0 done; 1 a doubtful or bad dump, a failed transfer, or a file that "
             "could not be written; 2 a usage or port error, or a file that could not be read.");
  parsed p;
  std::vector<verb_entry> verbs;
  std::vector<completion_hint> hints;
  declare_reader_verbs(app, p, verbs, hints);
  declare_other_verbs(app, p, verbs, hints);
  declare_collection_verbs(app, p, verbs);

  finish_declaration(app);
  if (wants_doc(argc, argv)) return write_doc(app, hints, argc, argv);
  if (wants_kept_dats(argc, argv)) return verb_dat_files();
  if (!known_first(app, argc, argv)) return EXIT_USAGE;
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp &e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion &e) {
    return app.exit(e);
  } catch (const CLI::ParseError &e) {
    say("%s (see tollenbrix --help)", e.what());
    return EXIT_USAGE;
  }
  for (const verb_entry &entry : verbs) {
    if (entry.verb->parsed()) return entry.run();
  }
  return EXIT_USAGE;
}

// Returns true when the arguments ask for the page, which stops on an
// interruption itself, cleanly, instead of ending at once.
bool is_gui(int argc, char **argv) { return argc > 1 && strcmp(argv[1], "gui") == 0; }

} // namespace

int run_command_line(int argc, char **argv) {
  if (!is_gui(argc, argv)) link_end_on_interrupt();
  int status = run_verb(argc, argv);
  // Results that never reached their file (a full disk, a closed pipe) are
  // no results: a script must not take them for done.
  int flushed = fflush(stdout);
  int err = errno;
  if (flushed != 0 || ferror(stdout)) {
    say("cannot write the results to standard output: %s", strerror(flushed != 0 ? err : EIO));
    if (status < EXIT_USAGE) status = EXIT_USAGE;
  }
  // Interrupted, the job kept what it had and the results are out: the
  // program ends as the signal would have ended it.
  int signal_number = verb_interruption();
  if (signal_number != 0) host_end_by_signal(signal_number);
  return status;
}
