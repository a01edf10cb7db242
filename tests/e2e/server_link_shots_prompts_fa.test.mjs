// Screenshots of the deprecated screen, an announcement and the banner, in Persian. Runs only when
// KORVANE_E2E_SCREENSHOTS names a folder.

import { it } from "node:test";
import { promptShots, shots } from "./server-link-steps.mjs";

it("saves the deprecated screen, an announcement and the banner in Persian", { skip: !shots }, () => promptShots("fa"));
