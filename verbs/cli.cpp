// The command line's front end: the verbs and their options, the port they
// use and how they say what went wrong.
#include "cli.h"

#include "cli_docs.h"
#include "rs232.h"
#include "say.h"
#include "session.h"
#include "settings.h"
#include "verify.h"

#include <CLI/CLI.hpp>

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

// The options every verb that talks to the reader takes.
void add_port_options(CLI::App *verb, std::string *name, int *baud) {
  verb->add_option("--port", *name,
                   "the reader's port: COM3 (any COM number on Windows), a device such as "
                   "/dev/ttyUSB0 on Linux and macOS, or 1 to 16 for the menu's port of that "
                   "number; default: config.ini's");
  verb->add_option("--baud", *baud, baud_help("; default: config.ini's"));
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
  link_opened(opened.index);
  return opened;
}

int run_command_line(int argc, char **argv) {
  CLI::App app{"Tollenbrix drives a Game Boy cartridge reader on a serial port. Without "
               "arguments it shows its menu; with a verb it does that one thing and ends.",
               "tollenbrix"};
  app.set_version_flag("--version", "tollenbrix " TOLLENBRIX_VERSION);
  app.require_subcommand(1);
  app.footer("Exit status: 0 done, 1 the transfer or a check failed, 2 a usage, port or file "
             "error.");

  std::string name;
  int baud = 0;
  std::string output;
  bool force = false, yes = false, no_backup = false;
  std::string file;
  std::vector<std::string> files;
  std::string dat;

  CLI::App *header = app.add_subcommand("header", "show the cartridge header");
  add_port_options(header, &name, &baud);

  CLI::App *dump_rom = app.add_subcommand("dump-rom", "dump the ROM into TITLE.gb, then verify it");
  CLI::App *dump_save = app.add_subcommand("dump-save", "dump the save RAM into TITLE.sav");
  for (CLI::App *dump : {dump_rom, dump_save}) {
    add_port_options(dump, &name, &baud);
    dump->add_option("-o,--output", output,
                     "the file to dump into (default: named after the title)");
    dump->add_flag("--force", force, "replace the file if it exists");
  }

  CLI::App *restore = app.add_subcommand(
      "restore", "write FILE into the cartridge's save RAM, after backing up the save there, "
                 "and read it back to compare");
  add_port_options(restore, &name, &baud);
  restore->add_option("FILE", file, "the save file")->required();
  restore->add_flag("--yes", yes, "do not ask before the save on the cartridge is replaced");
  restore->add_flag("--no-backup", no_backup, "do not back up the cartridge's save first");
  restore->add_flag("--force", force, "write a file whose size does not fit the cartridge's RAM");

  CLI::App *ports = app.add_subcommand("ports", "list the serial ports there are, and which of "
                                                "them the menu reaches");
  CLI::App *config = app.add_subcommand(
      "config", "write config.ini in this folder, so that the menu opens PORT at BAUD");
  config->add_option("--port", name, "COM1 to COM16, 1 to 16, or a device one of them names")
      ->required();
  config->add_option("--baud", baud, baud_help(""))->required();

  CLI::App *verify = app.add_subcommand(
      "verify", "check dumps: the header's checksums and boot logo, the size, CRC32 and SHA-1, "
                "and a No-Intro DAT's entry");
  verify->add_option("FILE", files, "the files to check")->required();
  verify->add_option("--dat", dat, "a No-Intro DAT (Logiqx XML) to look the files up in");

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

  if (ports->parsed()) return verb_ports();
  if (config->parsed()) return verb_config(name.c_str(), baud);
  port_choice port = chosen(name, baud);
  if (header->parsed()) return verb_header(port);
  if (dump_rom->parsed())
    return verb_dump(port, true, output.empty() ? nullptr : output.c_str(), force);
  if (dump_save->parsed())
    return verb_dump(port, false, output.empty() ? nullptr : output.c_str(), force);
  if (restore->parsed()) return verb_restore(port, file.c_str(), yes, no_backup, force);
  std::vector<const char *> paths;
  paths.reserve(files.size());
  for (const std::string &f : files)
    paths.push_back(f.c_str());
  return verify_files(paths.data(), static_cast<int>(paths.size()),
                      dat.empty() ? nullptr : dat.c_str());
}
