// jsdom's media elements neither load nor play: a stand-in on their prototype that keeps a
// time, a duration and a paused flag per element, fires the events a real one fires, and
// presents frames to requestVideoFrameCallback when the test says so.

interface MediaState {
  time: number;
  duration: number;
  paused: boolean;
  width: number;
  height: number;
  frameCallbacks: Map<number, VideoFrameRequestCallback>;
}

const PATCHED = [
  [HTMLMediaElement.prototype, ["currentTime", "duration", "paused", "play", "pause", "load"]],
  [HTMLVideoElement.prototype, ["videoWidth", "videoHeight", "requestVideoFrameCallback", "cancelVideoFrameCallback"]],
] as const;

export function installFakeMedia({ frameCallbacks = true } = {}) {
  const states = new WeakMap<HTMLMediaElement, MediaState>();
  const state = (element: HTMLMediaElement) => {
    let s = states.get(element);
    if (!s) {
      s = { time: 0, duration: Number.NaN, paused: true, width: 0, height: 0, frameCallbacks: new Map() };
      states.set(element, s);
    }
    return s;
  };
  const saved = PATCHED.map(([proto, names]) => names.map((name) => [proto, name, Object.getOwnPropertyDescriptor(proto, name)] as const)).flat();
  const define = (proto: object, name: string, descriptor: PropertyDescriptor) =>
    Object.defineProperty(proto, name, { configurable: true, ...descriptor });
  const fire = (element: HTMLMediaElement, type: string) => element.dispatchEvent(new Event(type));

  const media = HTMLMediaElement.prototype;
  define(media, "currentTime", {
    get(this: HTMLMediaElement) {
      return state(this).time;
    },
    set(this: HTMLMediaElement, value: number) {
      state(this).time = value;
    },
  });
  define(media, "duration", {
    get(this: HTMLMediaElement) {
      return state(this).duration;
    },
  });
  define(media, "paused", {
    get(this: HTMLMediaElement) {
      return state(this).paused;
    },
  });
  define(media, "play", {
    value(this: HTMLMediaElement) {
      const s = state(this);
      if (s.paused) {
        s.paused = false;
        fire(this, "play");
      }
      return Promise.resolve();
    },
  });
  define(media, "pause", {
    value(this: HTMLMediaElement) {
      const s = state(this);
      if (!s.paused) {
        s.paused = true;
        fire(this, "pause");
      }
    },
  });
  define(media, "load", { value() {} });

  let nextHandle = 1;
  const video = HTMLVideoElement.prototype;
  define(video, "videoWidth", {
    get(this: HTMLVideoElement) {
      return state(this).width;
    },
  });
  define(video, "videoHeight", {
    get(this: HTMLVideoElement) {
      return state(this).height;
    },
  });
  if (frameCallbacks) {
    define(video, "requestVideoFrameCallback", {
      value(this: HTMLVideoElement, callback: VideoFrameRequestCallback) {
        const handle = nextHandle++;
        state(this).frameCallbacks.set(handle, callback);
        return handle;
      },
    });
    define(video, "cancelVideoFrameCallback", {
      value(this: HTMLVideoElement, handle: number) {
        state(this).frameCallbacks.delete(handle);
      },
    });
  } else {
    define(video, "requestVideoFrameCallback", { value: undefined });
  }

  return {
    // The element has read its metadata.
    loaded(element: HTMLMediaElement, { duration, width = 640, height = 360 }: { duration: number; width?: number; height?: number }) {
      Object.assign(state(element), { duration, width, height });
      fire(element, "loadedmetadata");
      fire(element, "durationchange");
    },
    // Playback (or a seek) reached `time`.
    timeUpdate(element: HTMLMediaElement, time: number) {
      state(element).time = time;
      fire(element, "timeupdate");
    },
    // Playback ran to the end, as a real element reports it.
    ended(element: HTMLMediaElement) {
      const s = state(element);
      s.time = s.duration;
      s.paused = true;
      fire(element, "pause");
      fire(element, "ended");
    },
    // A frame with this media time was presented.
    presentFrame(element: HTMLVideoElement, mediaTime: number) {
      const callbacks = [...state(element).frameCallbacks.values()];
      state(element).frameCallbacks.clear();
      for (const callback of callbacks) callback(performance.now(), { mediaTime } as VideoFrameCallbackMetadata);
    },
    restore() {
      for (const [proto, name, descriptor] of saved) {
        if (descriptor) Object.defineProperty(proto, name, descriptor);
        else delete (proto as unknown as Record<string, unknown>)[name];
      }
    },
  };
}

export type FakeMedia = ReturnType<typeof installFakeMedia>;
