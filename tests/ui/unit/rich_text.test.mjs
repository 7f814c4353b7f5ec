import { test } from 'node:test';
import assert from 'node:assert/strict';
import { renderRichText } from '../../../ui/assets/rich-text.js';
import { escapeHtml, escapeCssString, cssUrl } from '../../../ui/assets/escape.js';

test('rich text follows the game markup rules', () => {
  const rows = [
    [null, ''],
    ['', ''],
    ['Deal {Damage} damage <b>now</b>\nthen', 'Deal  damage <b>now</b><br>then'],
    ['{0} and { x} stay', '{0} and { x} stay'],
    ['<color=#FFAA00>hot</color>', '<span style="color:#FFAA00">hot</span>'],
    ['<color=#abc>a</color><color=#aabbcc80>b</color>', '<span style="color:#abc">a</span><span style="color:#aabbcc80">b</span>'],
    ['<color=red>x</color>', 'x</span>'],
    ['<color="#ff0000">x</color>', 'x</span>'],
    ['<color=#fff>a<color=red>b</color>c', '<span style="color:#fff">ab</span>c'],
    ['<b>open', '<b>open</b>'],
    ['</i>stray', '</i>stray'],
    ['<b><i>x</b>y', '<b><i>x</b>y</i>'],
    ['<sprite name=power> <sprite name="health">', '<span class="rt-sprite power" title="Power">◆</span> <span class="rt-sprite health" title="Health">♥</span>'],
    ['<SPRITE  NAME=power >', '<span class="rt-sprite power" title="Power">◆</span>'],
    ['<sprite name=Power><sprite index=3><sprite name="power>', ''],
    ['a < b and c<br>d', 'a &lt; b and cd'],
    ['<B>x</B><I>y</I>', '<b>x</b><i>y</i>'],
  ];
  for (const [input, expected] of rows) assert.equal(renderRichText(input), expected, JSON.stringify(input));
});

test('rich text lets no other markup through', () => {
  const rows = [
    ['<img src=x onerror=alert(1)>', ''],
    ['"><script>alert(1)</script>', '&quot;&gt;alert(1)'],
    ['<color=#fff;background:url(x)>x', 'x'],
    ['<color=#fff" onclick="x>y', 'y'],
    ['<b onclick="x">y</b>', 'y</b>'],
    ['<b', '&lt;b'],
    ["it's & <3", 'it&#39;s &amp; &lt;3'],
  ];
  for (const [input, expected] of rows) assert.equal(renderRichText(input), expected, JSON.stringify(input));
});

test('escaping covers markup and CSS strings', () => {
  assert.equal(escapeHtml(null), '');
  assert.equal(escapeHtml(undefined), '');
  assert.equal(escapeHtml(0), '0');
  assert.equal(escapeHtml(`<a href="x">O'B & c</a>`), '&lt;a href=&quot;x&quot;&gt;O&#39;B &amp; c&lt;/a&gt;');
  assert.equal(escapeCssString(`a'b"c\\d\ne`), 'a\\27 b\\22 c\\5c d\\a e');
  assert.equal(cssUrl("https://a.test/O'Brien (x)/p.png?v=1"), "url('https://a.test/O\\27 Brien (x)/p.png?v=1')");
});
