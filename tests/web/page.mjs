// A chat page in headless Chromium and what the flows do with it: type, click, read what is
// shown, and the checks every page must pass (no error, no blocked inline code, no request to
// another host, nothing injected ran).

import fs from 'node:fs';
import path from 'node:path';
import { until, sleep } from './support.mjs';

// Only the size changes: a change of isMobile or hasTouch would make puppeteer reload the page.
export const Phone = { width: 390, height: 844, deviceScaleFactor: 1 };
export const Desktop = { width: 1280, height: 800, deviceScaleFactor: 1 };

// Runs before the page's own code: records policy violations and notifications, and lets a flow
// hide the tab (headless Chromium has no real hidden tab).
function pageProbe() {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI} ${e.sample}`));
    window.__hidden = false;
    Object.defineProperty(Document.prototype, 'visibilityState', { configurable: true, get: () => (window.__hidden ? 'hidden' : 'visible') });
    Object.defineProperty(Document.prototype, 'hidden', { configurable: true, get: () => window.__hidden });
    window.__notes = [];
    if (window.Notification) {
        const Real = window.Notification;
        window.Notification = class extends Real {
            constructor(title, options) {
                super(title, options);
                window.__notes.push({ title, body: options?.body || '' });
            }
        };
    }
}

export class ChatPage {
    static async open(browser, origin, query = '', { context, page: given } = {}) {
        const ctx = context || (await browser.createBrowserContext());
        const page = given || (await ctx.newPage());
        const p = new ChatPage(page, ctx, origin);
        await page.setViewport(Desktop);
        await page.evaluateOnNewDocument(pageProbe);
        page.on('pageerror', (e) => p.problems.push('page error: ' + e.message));
        page.on('console', (m) => {
            // A missing config.json, and the browser's own note of a refused WebSocket while the
            // server restarts, are not the page's fault.
            if (m.type() === 'error' && !/404|Failed to load resource|WebSocket connection to .* failed/.test(m.text())) p.problems.push('console: ' + m.text());
        });
        page.on('request', (r) => {
            const u = new URL(r.url());
            if (u.hostname !== '127.0.0.1' && u.protocol !== 'data:') p.problems.push('request to another host: ' + r.url());
        });
        page.on('dialog', (d) => {
            p.problems.push('dialog opened: ' + d.message());
            d.dismiss();
        });
        await page.goto(origin + '/' + query, { waitUntil: 'load' });
        return p;
    }

    constructor(page, context, origin) {
        this.page = page;
        this.context = context;
        this.origin = origin;
        this.problems = [];
    }

    async close() {
        await this.context.close();
    }

    // Everything a page must never do, checked after each flow.
    async checkClean() {
        const state = await this.page.evaluate(() => ({
            violations: window.__violations,
            pwned: window.__pwned || null,
            foreign: [...document.querySelectorAll('#app script, #app img, #app iframe, #app object, #app embed, #app [onerror], #app [onclick], #app [style]')].map((e) => e.outerHTML.slice(0, 80)),
            badLinks: [...document.querySelectorAll('#app a')].filter((a) => !/^https?:/.test(a.href)).map((a) => a.href),
        }));
        const problems = [...this.problems];
        if (state.violations.length) problems.push('policy violations: ' + state.violations.join(' | '));
        if (state.pwned) problems.push('injected code ran: ' + state.pwned);
        if (state.foreign.length) problems.push('foreign elements: ' + state.foreign.join(' | '));
        if (state.badLinks.length) problems.push('links other than http(s): ' + state.badLinks.join(' '));
        if (problems.length) throw new Error(problems.join('\n'));
    }

    async waitForText(selector, text, timeoutMs = 10000) {
        return until(`"${text}" in ${selector}`, () => this.page.evaluate((s, t) => [...document.querySelectorAll(s)].some((e) => e.textContent.includes(t)), selector, text), timeoutMs);
    }

    async text(selector) {
        return this.page.evaluate((s) => [...document.querySelectorAll(s)].map((e) => e.textContent).join('\n'), selector);
    }

    async fill(selector, value) {
        await this.page.$eval(selector, (e, v) => {
            e.value = v;
            e.dispatchEvent(new Event('input', { bubbles: true }));
        }, value);
    }

    async click(selector) {
        await this.page.waitForSelector(selector, { visible: true, timeout: 10000 });
        await this.page.click(selector);
    }

    // Types a line into the input and sends it with Enter.
    async say(text) {
        await this.fill('#input', text);
        await this.page.focus('#input');
        await this.page.keyboard.press('Enter');
    }

    // The conversation button in the side bar, found by its name as text (names may be hostile).
    async selectBuffer(name) {
        await until(`conversation ${name}`, () => this.page.evaluate((n) => {
            const b = [...document.querySelectorAll('.buffers .buffer')].find((x) => x.dataset.name === n);
            if (b) b.click();
            return !!b;
        }, name));
        await until(`${name} to be open`, () => this.page.evaluate((n) => document.querySelector('.buffers .buffer.active')?.dataset.name === n, name));
    }

    async bufferInfo(name) {
        return this.page.evaluate((n) => {
            const b = [...document.querySelectorAll('.buffers .buffer')].find((x) => x.dataset.name === n);
            if (!b) return null;
            return { badge: b.querySelector('.badge')?.textContent || '', mention: !!b.querySelector('.badge.mention'), classes: b.className };
        }, name);
    }

    async hide(hidden) {
        await this.page.evaluate((h) => {
            window.__hidden = h;
            document.dispatchEvent(new Event('visibilitychange'));
        }, hidden);
    }

    async overflowsHorizontally() {
        return this.page.evaluate(() => document.scrollingElement.scrollWidth > window.innerWidth + 1);
    }

    // Four pictures of the page as it stands: phone and desktop width, light and dark.
    async shoot(dir, name) {
        if (!dir) return;
        fs.mkdirSync(dir, { recursive: true });
        for (const [label, viewport] of [['phone', Phone], ['desktop', Desktop]]) {
            await this.page.setViewport(viewport);
            for (const scheme of ['light', 'dark']) {
                await this.page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
                await sleep(150);
                await this.page.screenshot({ path: path.join(dir, `${name}-${label}-${scheme}.png`) });
            }
        }
        await this.page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'light' }]);
        await this.page.setViewport(Desktop);
    }
}
