// The product's web pages that the interface opens in the user's browser (never fetches).

export const PRICING_PAGE = "https://korvane.com/pricing";
// Where a user finds a pairing code and manages the access key ("My Credits").
export const KEY_PAGE = "https://korvane.com/key";
export const TUTORIALS_PAGE = "https://korvane.com/tutorials";
export const PROMPT_BANK_PAGE = "https://t.me/korvane_prompts";
export const INSTAGRAM_PAGE = "https://www.instagram.com/korvane.app";
export const PRODUCT_SITE = "https://korvane.com";
