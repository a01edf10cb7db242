// Imported by the entry module before anything else: stores that persist start reading their
// files while their modules load, so the transport must be there first.

import { installWebkitTransport } from "./webkit-transport";

installWebkitTransport();
