// The DATs in use: those given with --dat (bare XML, or a zip holding one),
// or else every DAT in the program's data folder, read once into one index;
// and the dat verb that keeps that folder.
//
// Errors: as the verbs (cli.h): a function that fails has said why in one
// line on standard error and returns EXIT_USAGE.
#ifndef TOLLENBRIX_DATS_H
#define TOLLENBRIX_DATS_H

#include "dat_index.h"

#include <string>
#include <vector>

// Which DATs a verb uses.
struct dat_choice {
  std::vector<std::string> files; // --dat, in the order given; empty: the data folder's
  bool none;                      // --no-dat: none at all
};

// Reads the DATs of the choice into index, sorted for look-ups. Returns
// EXIT_DONE, or EXIT_USAGE after a line naming the DAT that cannot be read
// or parsed (the index is then incomplete). No DAT at all is no failure.
int load_dats(const dat_choice &choice, dat_index *index);

// The dat verb: copies DATs into the data folder after checking that each
// parses, lists them, removes one. Each returns its exit status.
int verb_dat_add(const std::vector<std::string> &files);
int verb_dat_list(bool json);
int verb_dat_remove(const char *name);

#endif
