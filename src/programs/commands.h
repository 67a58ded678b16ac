#ifndef PROGRAMS_COMMANDS_H_
#define PROGRAMS_COMMANDS_H_

#include "programs/command.h"

namespace plugseal {

// `plugseal keygen -out PATH`: writes a new developer key and prints its
// extension ID.
CommandExit runKeygen(Args args);

// `plugseal pack -dir DIR -key KEY -out OUT [-publisher-pem PEM]`: writes a
// signed package and prints its summary.
CommandExit runPack(Args args);

// `crxverify [-publisher-key-hash HEX]... [-archive] PACKAGE.crx`: verifies
// a package and prints its report.
CommandExit runVerify(Args args);

}  // namespace plugseal

#endif  // PROGRAMS_COMMANDS_H_
