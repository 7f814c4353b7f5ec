// Texts the viewer and the match sheets derive from the match state.

const trimmed = (v) => (typeof v === 'string' ? v.trim() : '');

// "m:ss" for a millisecond count; minutes are not limited to 59.
export function clockText(ms) {
  if (typeof ms !== 'number' || !Number.isFinite(ms) || ms < 0) return '0:00';
  const s = Math.floor(ms / 1000);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// How long ago a Unix millisecond time was, at now. Rounds half up.
export function agoText(t, now) {
  if (t === null || t === undefined || typeof t !== 'number' || !Number.isFinite(t)) return 'never';
  const d = Math.max(0, now - t);
  if (d < 1500) return 'just now';
  if (d < 60000) return `${Math.round(d / 1000)} s ago`;
  const m = Math.round(d / 60000);
  if (m < 60) return `${m} min ago`;
  return `${Math.round(m / 60)} h ago`;
}

const KNOWN_KINDS = new Set(['Ranked', 'Casual', 'Practice', 'Boss', 'RoomBattle']);

export function matchKind(state) {
  const type = state.matchType;
  if (type === 'None' || type === null || type === undefined) {
    return state.online === true ? 'Online' : 'Bot match';
  }
  if (KNOWN_KINDS.has(type)) return type;
  return String(type);
}

// The local player's outcome, or null while the match has none.
export function localOutcome(state) {
  const result = state.result;
  if (!result) return null;
  if (result.didAbort === true) return { text: 'Aborted', cls: 'aborted' };
  const mine = result.players.find((p) => p.index === state.local);
  if (!mine) return null;
  if (mine.didWin === true) return { text: 'Won', cls: 'won' };
  if (result.players.some((p) => p.didWin === true)) return { text: 'Lost', cls: 'lost' };
  return { text: 'Draw', cls: 'ended' };
}

export function statusPill(state, stateModifiedMs, now) {
  const outcome = localOutcome(state);
  if (outcome) return outcome;
  if (state.ended === true) return { text: 'Finished', cls: 'ended' };
  if (typeof stateModifiedMs === 'number' && Number.isFinite(stateModifiedMs) && now - stateModifiedMs > 6000) {
    return { text: 'Idle', cls: 'idle' };
  }
  return { text: 'Live', cls: 'live' };
}

// The name a panel or a sheet shows for a player. The opponent's deck name never shows.
export function displayName(player) {
  if (player.isLocal === true) {
    const deckName = trimmed(player.deckName);
    if (deckName !== '') return deckName;
  }
  const hero = player.decklist.find((e) => e.role === 'Commander');
  if (hero && hero.name) return String(hero.name);
  const first = player.decklist[0];
  if (first && first.name) return String(first.name);
  return player.isLocal === true ? `Player ${player.index}` : 'Opponent';
}

export function isBotMatch(state) {
  const flags = state.flags;
  if (flags && (flags.isBotMatch === true || flags.isPracticeBot === true)) return true;
  const opponent = state.players.find((p) => p.index === state.opponent);
  return !!opponent && opponent.isBot === true;
}

// The tags beside a player's name: result, match kind (not for the local player),
// name (not for the local player) and rank.
export function headTags(state, player) {
  const tags = [];
  const entry = state.result ? state.result.players.find((p) => p.index === player.index) : undefined;
  if (entry && entry.didWin === true) tags.push({ text: 'Winner', cls: 'winner' });
  else if (entry && entry.didForfeit === true) tags.push({ text: 'Forfeited', cls: 'forfeit' });
  if (player.isLocal !== true) {
    const opponent = state.players.find((p) => p.index === state.opponent);
    const unknown = (v) => v === null || v === undefined;
    const anyKnown = !unknown(state.matchType) || !unknown(state.flags) || (opponent && !unknown(opponent.isBot));
    if (anyKnown) {
      const bot = isBotMatch(state);
      const boss = state.matchType === 'Boss';
      if (bot) tags.push({ text: 'Bot', cls: 'bot' });
      if (boss) tags.push({ text: 'Boss', cls: 'boss' });
      if (!bot && !boss) tags.push({ text: 'Human', cls: 'human' });
    }
    const name = trimmed(player.name);
    if (name !== '') tags.push({ text: name, cls: 'who', title: player.userId });
  }
  const rank = trimmed(player.rank);
  if (rank !== '') tags.push({ text: rank, cls: 'rank' });
  return tags;
}

export function deducedCount(player) {
  return player.decklist.filter((e) => e.deduced === true).length;
}

export function hiddenNote(player) {
  const n = deducedCount(player);
  if (n === 0) return 'Decklist hidden — no cards seen in play yet.';
  return `Reconstructed from ${n} card ${n === 1 ? 'type' : 'types'} seen in play — the rest of the decklist is hidden.`;
}

// Where the hover card goes beside an element's rectangle, in window coordinates.
export function placeHover(rect, width, height, winWidth, winHeight) {
  const w = width || 224;
  const h = height || 140;
  let left = (rect.left + rect.right) / 2 > winWidth / 2 ? rect.left - w - 10 : rect.right + 10;
  left = Math.max(8, Math.min(left, winWidth - w - 8));
  const top = Math.max(8, Math.min((rect.top + rect.bottom) / 2 - h / 2, winHeight - h - 8));
  return { left, top };
}

// How the ticker moves for a half of width w in a bar of inner width inner.
export function tickerMotion(w, inner) {
  if (w <= inner) return { static: true };
  return { static: false, shift: `-${w}px`, duration: `${Math.max(14, Math.round(w / 45))}s` };
}
