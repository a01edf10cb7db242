// What the local tools' cloud half reads of the server link (see local-ai/cloud-seam.ts). The
// account, pricing and job features set their entries here as they arrive; until then no tool
// has a cloud model and each runs on this computer only.

import { type CloudSeam, NO_CLOUD } from "@/local-ai";

export const CLOUD_SEAM: CloudSeam = NO_CLOUD;
