// The command line's front end: the verbs and their options, the port they
// use and how they say what went wrong.
#include "cli.h"

#include "cli_docs.h"
#include "rs232.h"
#include "say.h"
#include "session.h"
#include "settings.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int menu_port_number(const char *text) {
  if ((text[0] == 'C' || text[0] == 'c') && (text[1] == 'O' || text[1] == 'o') &&
      (text[2] == 'M' || text[2] == 'm')) {
    text += 3;
  }
  if (text[0] < '1' || text[0] > '9') return 0;
  int n = 0;
  for (; *text >= '0' && *text <= '9' && n <= RS232_PORT_COUNT; ++text)
    n = n * 10 + (*text - '0');
  return *text == '\0' && n <= RS232_PORT_COUNT ? n : 0;
}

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

port_choice chosen(const std::string &name, int baud) {
  return port_choice{name.empty() ? nullptr : name.c_str(), baud};
}

// The options of the verbs that look dumps up in the DATs.
void add_dat_options(CLI::App *verb, dat_choice *dats) {
  CLI::Option *none =
      verb->add_flag("--no-dat", dats->none, "use no DAT, not even the data folder's");
  verb->add_option("--dat", dats->files,
                   "a No-Intro DAT (Logiqx XML, or a zip holding one) to look the files up in; "
                   "may be given more than once; default: every DAT that tollenbrix dat add kept")
      ->excludes(none)
      ->check(not_empty);
}

// Adds --json to a verb.
void add_json_option(CLI::App *verb, bool *json) {
  verb->add_flag("--json", *json, "one JSON document on standard output instead of the text");
}

} // namespace

std::string config_faults(const settings &config, bool index, bool rate) {
  std::string faults;
  if (index && (config.port < 0 || config.port >= RS232_PORT_COUNT)) {
    faults = "the port index " + std::to_string(config.port);
  }
  if (rate && !RS232_IsBaudrate(config.baud)) {
    faults +=
        (faults.empty() ? "" : " and ") + ("a rate of " + std::to_string(config.baud)) + " baud";
  }
  return faults;
}

std::string config_remedy(const std::string &faults) {
  return std::string(CONFIG_FILE) + " holds " + faults +
         ", which the menu cannot use: tollenbrix config --port PORT --baud N writes one it can";
}

opened_port open_chosen_port(const port_choice &port) {
  settings config = read_config(CONFIG_FILE);
  opened_port opened = {EXIT_DONE, config.port, port.baud != 0 ? port.baud : config.baud, ""};
  // What the verb takes from the file is said to be the file's fault, with the remedy.
  std::string faults = config_faults(config, port.name == nullptr, port.baud == 0);
  if (!faults.empty()) {
    say("%s", config_remedy(faults).c_str());
    opened.status = EXIT_USAGE;
    return opened;
  }
  int failed;
  int number = port.name != nullptr ? menu_port_number(port.name) : 0;
  if (port.name == nullptr || number > 0) {
    if (number > 0) opened.index = number - 1;
    failed = RS232_OpenComport(opened.index, opened.baud);
    opened.name = RS232_DeviceName(opened.index);
  } else {
    opened.index = 0;
    failed = RS232_OpenComportName(opened.index, port.name, opened.baud);
    opened.name = port.name;
  }
  if (failed != 0) {
    say("cannot open %s", RS232_OpenFailure());
    opened.status = EXIT_USAGE;
    return opened;
  }
  say_line_rate(opened.index, opened.name.c_str(), opened.baud);
  link_opened(opened.index);
  return opened;
}

namespace {

// Parses the arguments and runs the verb they name. Returns its exit status.
int run_verb(int argc, char **argv) {
  CLI::App app{"Tollenbrix drives a Game Boy cartridge reader on a serial port. Without "
               "arguments it shows its menu; with a verb it does that one thing and ends.",
               "tollenbrix"};
  app.set_version_flag("--version", "tollenbrix " TOLLENBRIX_VERSION);
  app.require_subcommand(1);
  app.footer("Exit status: 0 done; 1 a doubtful or bad dump, a failed transfer, or a file that "
             "could not be written; 2 a usage or port error, or a file that could not be read.");

  std::string name;
  int baud = 0;
  std::string output;
  bool force = false, yes = false, no_backup = false;
  bool json = false;
  std::string file;
  verify_options check = {};
  dat_choice dats = {};
  std::vector<std::string> dat_files;
  std::string dat_name;

  CLI::App *header = app.add_subcommand("header", "show the cartridge header");
  add_port_options(header, &name, &baud);
  add_json_option(header, &json);

  CLI::App *dump_rom = app.add_subcommand("dump-rom", "dump the ROM into TITLE.gb, then verify it");
  CLI::App *dump_save = app.add_subcommand("dump-save", "dump the save RAM into TITLE.sav");
  int passes = 1;
  for (CLI::App *dump : {dump_rom, dump_save}) {
    add_port_options(dump, &name, &baud);
    dump->add_option("-o,--output", output,
                     "the file to dump into (default: named after the title)")
        ->check(not_empty);
    dump->add_flag("--force", force, "replace the file if it exists");
    add_passes_option(dump, &passes,
                      "read up to N times (1 to 9) until two reads agree (a ROM read that "
                      "verifies good is done); default: 1");
    add_json_option(dump, &json);
  }
  add_dat_options(dump_rom, &dats);

  CLI::App *backup = app.add_subcommand(
      "backup", "back the cartridge up: its ROM and its save, each read until two reads agree, "
                "and a report, named after the title or the DAT's game");
  add_port_options(backup, &name, &baud);
  std::string folder;
  backup->add_option("--dir", folder, "the folder the files go into; default: this one")
      ->check(not_empty);
  add_dat_options(backup, &dats);
  int backup_passes = 3;
  add_passes_option(backup, &backup_passes,
                    "read each part up to N times (1 to 9) until two reads agree; a save is "
                    "read twice at least; default: 3");
  backup->add_flag("--force", force, "replace files that exist");
  add_json_option(backup, &json);

  CLI::App *restore = app.add_subcommand(
      "restore", "write FILE into the cartridge's save RAM, after backing up the save there, "
                 "and read it back to compare");
  add_port_options(restore, &name, &baud);
  restore->add_option("FILE", file, "the save file")->required();
  restore->add_flag("--yes", yes, "do not ask before the save on the cartridge is replaced");
  restore->add_flag("--no-backup", no_backup, "do not back up the cartridge's save first");
  restore->add_flag("--force", force,
                    "write the first bytes of a file longer than the cartridge's save RAM");
  add_json_option(restore, &json);

  CLI::App *ports = app.add_subcommand("ports", "list the serial ports there are, and which of "
                                                "them the menu reaches");
  add_json_option(ports, &json);
  CLI::App *config = app.add_subcommand(
      "config", "write config.ini in this folder, so that the menu opens PORT at BAUD");
  config->add_option("--port", name, "COM1 to COM16, 1 to 16, or a device one of them names")
      ->required();
  config->add_option("--baud", baud, baud_help(""))->required();

  CLI::App *verify = app.add_subcommand(
      "verify", "check dumps: the header's checksums and boot logo, the size, CRC32 and SHA-1, "
                "and the DATs' entries");
  verify
      ->add_option("FILE", check.paths,
                   "the files to check, and folders whose .gb, .gbc and .sav files are checked")
      ->required();
  add_dat_options(verify, &check.dats);
  CLI::Option *rename =
      verify->add_flag("--rename", check.rename,
                       "give each dump a DAT names as good the DAT's name, and its save with it");
  verify->add_flag("--dry-run", check.dry_run, "say what --rename would do, and do nothing")
      ->needs(rename);
  add_json_option(verify, &check.json);

  CLI::App *dat = app.add_subcommand("dat", "keep the DATs that the checks use by default");
  dat->require_subcommand(1);
  CLI::App *dat_add =
      dat->add_subcommand("add", "check DATs (XML, or a zip holding one) and keep copies of them");
  dat_add->add_option("FILE", dat_files, "the DATs")->required();
  CLI::App *dat_list = dat->add_subcommand("list", "list the DATs kept");
  add_json_option(dat_list, &json);
  CLI::App *dat_remove = dat->add_subcommand("remove", "remove a DAT kept");
  dat_remove->add_option("NAME", dat_name, "its file's name, or its name as dat list shows it")
      ->required();

  finish_declaration(app);
  if (wants_doc(argc, argv)) return write_doc(app, argc, argv);

  // CLI11 would take an unknown verb for a stray argument, and say of an
  // unknown option before the verb only that a verb is required.
  if (argv[1][0] != '-') {
    bool known = false;
    for (const CLI::App *verb : app.get_subcommands([](CLI::App *) { return true; }))
      known = known || verb->get_name() == argv[1];
    if (!known) {
      say("unknown verb %s (see tollenbrix --help)", argv[1]);
      return EXIT_USAGE;
    }
  } else if (!is_option_of(app, argv[1])) {
    bool of_a_verb = false;
    for (const CLI::App *verb : app.get_subcommands([](CLI::App *) { return true; }))
      of_a_verb = of_a_verb || is_option_of(*verb, argv[1]);
    say("unknown option %s%s (see tollenbrix --help)", argv[1],
        of_a_verb ? ": the options of a verb come after it" : "");
    return EXIT_USAGE;
  }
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

  if (ports->parsed()) return verb_ports(json);
  if (config->parsed()) return verb_config(name.c_str(), baud);
  if (dat_add->parsed()) return verb_dat_add(dat_files);
  if (dat_list->parsed()) return verb_dat_list(json);
  if (dat_remove->parsed()) return verb_dat_remove(dat_name.c_str());
  if (verify->parsed()) return verb_verify(check);
  port_choice port = chosen(name, baud);
  if (header->parsed()) return verb_header(port, json);
  const char *out = output.empty() ? nullptr : output.c_str();
  if (dump_rom->parsed()) return verb_dump(port, true, out, force, dats, passes, json);
  if (dump_save->parsed()) return verb_dump(port, false, out, force, dats, passes, json);
  if (backup->parsed()) {
    return verb_backup(port, backup_options{folder, dats, backup_passes, force, json});
  }
  return verb_restore(port, file.c_str(), yes, no_backup, force, json);
}

} // namespace

int run_command_line(int argc, char **argv) {
  int status = run_verb(argc, argv);
  // Results that never reached their file (a full disk, a closed pipe) are
  // no results: a script must not take them for done.
  int flushed = fflush(stdout);
  int err = errno;
  if (flushed != 0 || ferror(stdout)) {
    say("cannot write the results to standard output: %s", strerror(flushed != 0 ? err : EIO));
    if (status < EXIT_USAGE) status = EXIT_USAGE;
  }
  return status;
}
