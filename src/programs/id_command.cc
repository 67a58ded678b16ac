#include "crxcore/hex.h"
#include "json/value.h"
#include "json/writer.h"
#include "pack/key_id.h"
#include "pack/keys.h"
#include "programs/commands.h"

namespace plugseal::programs {

using json::JsonValue;
using pack::identifyKey;
using pack::KeyIdentity;
using pack::keySourceName;

namespace {

// The line on standard output: the key's values as pack's summary names them.
std::string identityLine(const KeyIdentity& identity) {
  JsonValue line = JsonValue::object();
  line.set("extensionId", JsonValue::string(identity.extensionID));
  line.set("manifestKey", JsonValue::string(identity.keyText));
  line.set("publicKeyDerHex", JsonValue::string(crxcore::toHex(identity.publicKeyDer)));
  return json::writeJson(line) + "\n";
}

}  // namespace

// Arguments after the options are not looked at.
CommandExit runId(const FlagSet& options, Args) {
  const std::string& key = options.text("key");
  if (key.empty()) return CommandExit::usageError("缺少 -key 参数");

  const Result<KeyIdentity> identity = identifyKey(key);
  if (!identity) return CommandExit::failed(identity.error());
  writeStdout(identityLine(*identity));
  writeStderrLine("✓ 已读出密钥: " + keySourceName(key));
  writeStderrLine("  扩展 ID: " + identity->extensionID);
  return CommandExit::done();
}

}  // namespace plugseal::programs
