// The page texts that name what the operating system does for the program, one
// table per platform. The program tells the page its platform (the `platform`
// fact); the Windows table is the texts as they were first written.

export const PLATFORM_TEXTS = {
  windows: {
    autostartHint: 'Starts with Windows in the notification area. A second launch brings the window up instead of running twice, and an update keeps whatever is chosen here.',
    autostartLabel: 'Start with Windows',
    autostartOn: 'Starts with Windows from the next sign-in.',
    autostartOff: 'Windows will not start it; an update keeps it that way.',
    sessionsHome: '%LOCALAPPDATA%\\Quillmark\\sessions',
  },
  linux: {
    autostartHint: 'Starts in the notification area when you sign in, through the desktop\'s start-up entry. A second launch brings the window up instead of running twice, and an update keeps whatever is chosen here.',
    autostartLabel: 'Start when I sign in',
    autostartOn: 'Starts from the next sign-in, through the desktop\'s start-up entry.',
    autostartOff: 'The desktop will not start it; an update keeps it that way.',
    sessionsHome: '~/.local/share/Quillmark/sessions',
  },
};

// The table of the platform the program names; the Windows one for any other.
export function platformTexts(platform) {
  return Object.hasOwn(PLATFORM_TEXTS, platform) ? PLATFORM_TEXTS[platform] : PLATFORM_TEXTS.windows;
}

// The service's site from the program's facts: an http or https address without
// anything that could leave an attribute, its trailing "/" removed; null without
// one.
export function siteOf(facts) {
  const site = facts && typeof facts.site === 'string' ? facts.site.trim().replace(/\/+$/, '') : '';
  return /^https?:\/\/[^\s"'<>`]+$/.test(site) ? site : null;
}
