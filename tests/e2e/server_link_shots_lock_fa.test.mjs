// Screenshots of the lock screen in its three states, in Persian. Runs only when
// KORVANE_E2E_SCREENSHOTS names a folder.

import { it } from "node:test";
import { lockShots, shots } from "./server-link-steps.mjs";

it("saves the lock screen in its three states in Persian", { skip: !shots }, () => lockShots("fa"));
