// Set-up shared by the account's tests against the stand-in API server: one server per test
// file, and before each test the scenario from its start and the API client, the account and
// the stores beside it as a page load leaves them. Each file then installs its transport.

import { afterAll, beforeAll, beforeEach } from "vitest";
import { useConnectionStatusStore } from "@/state/connection-status-store";
import { usePausedJobsStore } from "@/state/paused-jobs-store";
import { type ApiStandIn, startApiServer } from "@/test/stand-in-page";
import { reset_account_store } from "./account-store";
import { usePendingActivationStore } from "./activation";
import { reset_api_client } from "./api-client";
import { link_pricing_catalogue } from "./catalogue-link";

export function installAccountStandIn(scenario: Record<string, unknown>): { readonly server: ApiStandIn } {
  let server: ApiStandIn | null = null;
  beforeAll(async () => {
    server = await startApiServer(scenario);
  });
  afterAll(() => server?.close());
  beforeEach(() => {
    server!.setScenario(scenario);
    reset_api_client();
    reset_account_store();
    usePendingActivationStore.setState({ pendingKey: null, malformedLink: false });
    usePausedJobsStore.setState({ pausedJobCount: 0 });
    useConnectionStatusStore.setState({ status: "connecting" });
    link_pricing_catalogue(null);
  });
  return {
    get server() {
      return server!;
    },
  };
}
