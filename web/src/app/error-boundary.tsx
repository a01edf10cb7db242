// Catches render errors below it so a failure leaves a readable message instead of a blank
// window. The fallback's texts are fixed English: the translation engine may be what failed.

import { Component, type ErrorInfo, type ReactNode } from "react";
import { Button } from "@/components/ui/button";
import { report_client_error } from "@/lib/client-log";

interface State {
  error: unknown;
}

function describe(error: unknown): string {
  if (!(error instanceof Error)) return String(error);
  return error.stack ? `${error.message}\n\n${error.stack}` : error.message;
}

export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("Unhandled render error", error, info.componentStack);
    report_client_error("render error", error);
  }

  render(): ReactNode {
    if (this.state.error === null) return this.props.children;
    return (
      <div className="flex h-full w-full flex-col items-center justify-center gap-4 bg-background p-8 text-center">
        <h1 className="text-lg font-semibold">Something broke while drawing this screen</h1>
        <p className="max-w-xl text-sm text-muted-foreground">
          The app is still running. Restarting usually clears it. If it keeps happening, send this message to support:
        </p>
        <pre className="max-h-64 w-full max-w-3xl overflow-auto rounded-md border bg-surface-1 p-3 text-left text-[11px] text-destructive">
          {describe(this.state.error)}
        </pre>
        <Button type="button" onClick={() => this.setState({ error: null })}>
          Try again
        </Button>
      </div>
    );
  }
}
