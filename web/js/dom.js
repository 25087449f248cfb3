// Building elements. Whatever came from the network becomes text nodes only: nothing of it is
// ever parsed as markup, and links are made from the text by the page, never fetched.

// el('div', { class: 'x', dir: 'auto' }, child, 'text', ...): children are nodes or strings.
export function el(tag, attrs = {}, ...children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attrs)) {
        if (value === false || value === null || value === undefined) continue;
        if (name === 'on') {
            for (const [event, fn] of Object.entries(value)) node.addEventListener(event, fn);
        } else if (name === 'class') {
            node.className = value;
        } else if (name in node && typeof value !== 'string') {
            node[name] = value;
        } else {
            node.setAttribute(name, value === true ? '' : String(value));
        }
    }
    append(node, children);
    return node;
}

function append(node, children) {
    for (const child of children.flat()) {
        if (child === null || child === undefined || child === false) continue;
        node.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
}

export function clear(node) {
    while (node.firstChild) node.firstChild.remove();
}

// A nick or any other piece of someone else's text, isolated so that its right-to-left or
// invisible characters cannot turn the rest of the line around.
export function isolated(text, className = '') {
    return el('bdi', { class: className, dir: 'auto' }, text);
}

const LinkPattern = /\b(?:https?:\/\/|www\.)[^\s<>"'`\x00-\x1f\u200b-\u200f\u202a-\u202e\u2066-\u2069]+/gi;
const TrailingPunctuation = /[.,;:!?)\]}'"]+$/;

// Text with its web addresses as links (http and https only), everything else as text nodes.
export function linkified(text) {
    const parts = [];
    let last = 0;
    for (const match of text.matchAll(LinkPattern)) {
        let url = match[0];
        const trail = TrailingPunctuation.exec(url);
        // A closing bracket that belongs to the address (as in Wikipedia's) stays.
        if (trail && !(trail[0] === ')' && url.includes('('))) url = url.slice(0, url.length - trail[0].length);
        const href = /^www\./i.test(url) ? 'https://' + url : url;
        let safe = null;
        try {
            const parsed = new URL(href);
            if (parsed.protocol === 'http:' || parsed.protocol === 'https:') safe = parsed.href;
        } catch {
            safe = null;
        }
        if (!safe) continue;
        if (match.index > last) parts.push(text.slice(last, match.index));
        parts.push(el('a', { href: safe, target: '_blank', rel: 'noopener noreferrer nofollow', referrerpolicy: 'no-referrer' }, url));
        last = match.index + url.length;
    }
    if (last < text.length) parts.push(text.slice(last));
    return parts;
}
