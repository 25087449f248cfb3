// Where the page connects: by default the WebSocket of the host and port it was loaded from
// (wss:// when the page came over https://). A config.json beside the page may name another
// address and the channels to offer; the link may carry the nick and channels to join.

export function defaultServerUrl(loc = window.location) {
    return `${loc.protocol === 'https:' ? 'wss' : 'ws'}://${loc.host}/`;
}

// config.json is optional: without it (404) or when it is not valid, the defaults stand.
export async function loadConfig() {
    const config = { server: defaultServerUrl(), channels: [] };
    try {
        const response = await fetch('config.json', { cache: 'no-cache', credentials: 'same-origin' });
        if (!response.ok) return config;
        const data = await response.json();
        if (typeof data.server === 'string' && /^wss?:\/\//i.test(data.server)) config.server = data.server;
        if (Array.isArray(data.channels)) config.channels = data.channels.filter((c) => typeof c === 'string');
    } catch {
        // no config.json: the defaults
    }
    return config;
}

// "?nick=NAME&join=%23a,%23b&autoconnect=1"
export function linkParameters(search = window.location.search) {
    const q = new URLSearchParams(search);
    const nick = (q.get('nick') || '').trim().slice(0, 30);
    const join = (q.get('join') || '').split(',').map((c) => c.trim()).filter(Boolean).slice(0, 20);
    return { nick, channels: join, autoconnect: q.get('autoconnect') === '1' };
}
