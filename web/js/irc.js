// IRC lines in and out: parsing with message tags, building lines whose parameters cannot carry
// a line break into a second command, the PREFIX table of 005 and the server's case mapping.

const TagEscapes = { ':': ';', s: ' ', '\\': '\\', r: '\r', n: '\n' };

function unescapeTag(value) {
    return value.replace(/\\(.?)/g, (_, c) => (c in TagEscapes ? TagEscapes[c] : c));
}

// Returns { tags, source, nick, command, params } or null for an empty line.
export function parseLine(line) {
    let rest = line.replace(/[\r\n]+$/, '');
    const msg = { tags: {}, source: '', nick: '', command: '', params: [] };
    if (rest.startsWith('@')) {
        const space = rest.indexOf(' ');
        if (space < 0) return null;
        for (const item of rest.slice(1, space).split(';')) {
            if (!item) continue;
            const eq = item.indexOf('=');
            if (eq < 0) msg.tags[item] = '';
            else msg.tags[item.slice(0, eq)] = unescapeTag(item.slice(eq + 1));
        }
        rest = rest.slice(space + 1).trimStart();
    }
    if (rest.startsWith(':')) {
        const space = rest.indexOf(' ');
        if (space < 0) return null;
        msg.source = rest.slice(1, space);
        msg.nick = msg.source.split('!')[0].split('@')[0];
        rest = rest.slice(space + 1).trimStart();
    }
    while (rest.length) {
        if (rest.startsWith(':')) {
            msg.params.push(rest.slice(1));
            break;
        }
        const space = rest.indexOf(' ');
        if (space < 0) {
            msg.params.push(rest);
            break;
        }
        msg.params.push(rest.slice(0, space));
        rest = rest.slice(space + 1).replace(/^ +/, '');
    }
    msg.command = (msg.params.shift() || '').toUpperCase();
    return msg.command ? msg : null;
}

// Words are checked: no space or line break where one would start another parameter or line.
// The last parameter is free text; line breaks in it become spaces.
export function buildLine(command, ...params) {
    const out = [command];
    params.forEach((p, i) => {
        const text = String(p).replace(/[\r\n\0]+/g, ' ');
        if (i === params.length - 1 && (text === '' || text.includes(' ') || text.startsWith(':'))) {
            out.push(':' + text);
        } else {
            out.push(text.replace(/ /g, ''));
        }
    });
    return out.join(' ');
}

// CASEMAPPING=ascii (the server's): only A-Z fold; rfc1459 also folds []\~.
export function makeLower(mapping) {
    if (mapping === 'rfc1459') {
        return (s) => s.toLowerCase().replace(/[[\]\\~]/g, (c) => ({ '[': '{', ']': '}', '\\': '|', '~': '^' })[c]);
    }
    return (s) => s.replace(/[A-Z]/g, (c) => c.toLowerCase());
}

// PREFIX=(qaohv)~&@%+ : mode letters and their symbols, most important first.
export function parsePrefix(value) {
    const m = /^\(([^)]*)\)(.*)$/.exec(value || '');
    if (!m || m[1].length !== m[2].length) return { modes: 'ov', symbols: '@+' };
    return { modes: m[1], symbols: m[2] };
}

// The role a mode letter gives, for the nick list's headings and colours.
const RoleOfMode = { q: 'owner', a: 'admin', o: 'op', h: 'halfop', v: 'voice' };
export function roleOf(prefix, symbols) {
    for (const s of symbols) {
        const i = prefix.symbols.indexOf(s);
        if (i >= 0 && RoleOfMode[prefix.modes[i]]) return RoleOfMode[prefix.modes[i]];
    }
    return '';
}

// Splits "@+nick!user@host" of a NAMES reply into symbols and nick.
export function splitNamesEntry(entry, prefix) {
    let i = 0;
    while (i < entry.length && prefix.symbols.includes(entry[i])) i++;
    return { symbols: entry.slice(0, i), nick: entry.slice(i).split('!')[0] };
}

// Keeps the symbols in the order of PREFIX, so the first is the highest.
export function sortSymbols(symbols, prefix) {
    return [...new Set(symbols)].sort((a, b) => prefix.symbols.indexOf(a) - prefix.symbols.indexOf(b)).join('');
}

// "\x01ACTION waves\x01" is /me.
export function ctcpAction(text) {
    const m = /^\x01ACTION ?([^\x01]*)\x01?$/.exec(text);
    return m ? m[1] : null;
}

// Colour and format codes are dropped: the page shows text only.
export function stripFormatting(text) {
    return text.replace(/\x03(\d{1,2}(,\d{1,2})?)?|\x04([0-9a-fA-F]{6}(,[0-9a-fA-F]{6})?)?|[\x02\x0f\x11\x16\x1d\x1e\x1f]/g, '');
}

export function isChannelName(name, chantypes = '#&') {
    return name.length > 0 && chantypes.includes(name[0]);
}

// "2026-12-13T18:22:07.123Z" for a Date, the form server-time and MARKREAD use.
export function isoTime(date = new Date()) {
    return date.toISOString();
}
