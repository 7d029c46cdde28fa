// SPDX-License-Identifier: MIT
//
// What the browser tests share: Debian's Chromium, headless, driven by playwright-core (no
// browser is downloaded), with a new empty profile and nothing that reaches the network; and
// pages whose console errors, page errors and failed or outside requests are recorded.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { chromium } from "playwright-core";

export const CHROMIUM = process.env.CHROMIUM ?? "/usr/bin/chromium";

/**
 * Starts Chromium. `autoplay` false keeps sound off until the page is used, as browsers do by
 * default; `args` adds switches. Resolves to { browser, close() }.
 */
export async function launch({ autoplay = true, args = [] } = {}) {
  const profile = mkdtempSync(join(tmpdir(), "zumbel-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync",
      `--autoplay-policy=${autoplay ? "no-user-gesture-required" : "user-gesture-required"}`, ...args,
    ],
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/**
 * A new page of `context` at `url` with every console error, page error and failed request
 * recorded in `problems`, and every request to another origin than `origin`.
 */
export async function openPage(context, url, { origin = new URL(url).origin, viewport, init } = {}) {
  const page = await context.newPage();
  const problems = [];
  page.on("request", (r) => {
    const u = r.url();
    if (!u.startsWith(origin) && !u.startsWith("data:") && !u.startsWith("blob:")) problems.push(`outside request: ${u}`);
  });
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(`console: ${m.text()}`);
  });
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  page.on("requestfailed", (r) => problems.push(`request failed: ${r.url()}`));
  page.on("response", (r) => {
    if (r.status() >= 400) problems.push(`HTTP ${r.status()}: ${r.url()}`);
  });
  if (viewport) await page.setViewportSize(viewport);
  if (init) await page.addInitScript(init);
  await page.goto(url, { waitUntil: "load" });
  return { page, problems };
}

/** Waits for a condition in the page, generously: the machine may be busy. */
export function waitFor(page, fn, arg, timeout = 60000) {
  return page.waitForFunction(fn, arg, { timeout, polling: 50 });
}
