// The price of the current inputs. Any change of the inputs drops the quote; 650 ms after the
// last change, when asking makes sense, a new one is requested. A quote is only ever shown for
// the inputs it was made for.

import { useEffect, useRef, useState } from "react";
import type { AudioQuote } from "./audio-jobs";

export const QUOTE_DELAY_MS = 650;

export interface AudioQuoteState {
  quote: AudioQuote | null;
  checking: boolean;
}

// `key` names the inputs (and the account and key they are priced for); `eligible` says
// whether a quote may be asked now.
export function useAudioQuote(
  key: string,
  eligible: boolean,
  request: () => Promise<AudioQuote>,
  onError: (error: unknown) => void,
): AudioQuoteState {
  const [made, setMade] = useState<{ key: string; quote: AudioQuote } | null>(null);
  const [asking, setAsking] = useState<string | null>(null);
  const calls = useRef({ request, onError });
  calls.current = { request, onError };

  useEffect(() => setMade(null), [key]);

  useEffect(() => {
    if (!eligible) {
      setAsking(null);
      return;
    }
    let live = true;
    setAsking(key);
    const timer = setTimeout(() => {
      calls.current.request().then(
        (quote) => {
          if (live) setMade({ key, quote });
        },
        (error: unknown) => {
          if (live) calls.current.onError(error);
        },
      ).finally(() => {
        if (live) setAsking(null);
      });
    }, QUOTE_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [key, eligible]);

  const quote = made !== null && made.key === key ? made.quote : null;
  return { quote, checking: eligible && asking === key && quote === null };
}
