#ifndef PACK_UPDATE_MANIFEST_H_
#define PACK_UPDATE_MANIFEST_H_

#include <string>
#include <string_view>

#include "pack/result.h"

namespace plugseal {

// The update manifest that browsers fetch to update a plug-in hosted
// outside a store: one app, the extension ID, whose update check names the
// package's URL and its version:
//
//   <?xml version='1.0' encoding='UTF-8'?>
//   <gupdate xmlns='http://www.google.com/update2/response' protocol='2.0'>
//     <app appid='ID'>
//       <updatecheck codebase='URL' version='VERSION' />
//     </app>
//   </gupdate>
//
// The values are escaped for XML attributes. Fails when one holds a
// control character, which XML 1.0 cannot carry: "更新清单里不能有控制字符: VALUE".
Result<std::string> updateManifestXml(std::string_view extensionID, std::string_view codebase,
                                      std::string_view version);

}  // namespace plugseal

#endif  // PACK_UPDATE_MANIFEST_H_
