// Addresses that the server supplies (an announcement's link, the web app after a
// deprecation) are opened in the browser only when they are absolute https addresses with a
// host; anything else leaves its button disabled.

export function is_openable_server_url(url: string | null | undefined): url is string {
  // The scheme's slashes are required: the URL parser would also read "https:host" as absolute.
  if (typeof url !== "string" || !/^https:\/\//i.test(url)) return false;
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  return parsed.protocol === "https:" && parsed.hostname !== "";
}
