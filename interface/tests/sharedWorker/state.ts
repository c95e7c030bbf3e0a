// What a file of a group sharing one worker (tests/groups.json: "shared") must find as a fresh
// worker has it (tests/eachFile.ts): first.test.ts and second.test.ts each check it, then change it
// all, so that whichever runs second finds what the other left put back.
import { notification } from 'ant-design-vue';
import { expect, vi } from 'vitest';

/** Module state of ours. */
export const state = { count: 0 };

/**
 * Checks that our modules, the document, storage, address and clock are fresh and that a notice of
 * the component library shows on the page, then changes each and leaves the notice open.
 */
export async function findFreshThenChange(): Promise<void> {
  expect(state.count).toBe(0);
  expect(document.body.children.length).toBe(0);
  expect(localStorage.length + sessionStorage.length).toBe(0);
  expect(location.hash).toBe('');
  expect(vi.isFakeTimers()).toBe(false);
  notification.open({ message: '一个文件的通知', duration: 0 });
  for (let i = 0; i < 100 && !document.querySelector('.ant-notification-notice'); i++) await new Promise((later) => setTimeout(later, 10));
  expect(document.querySelector('.ant-notification-notice')?.textContent).toContain('一个文件的通知');
  state.count++;
  document.body.append(document.createElement('div'));
  localStorage.setItem('left', 'by a file');
  sessionStorage.setItem('left', 'by a file');
  location.hash = '#/left-by-a-file';
  vi.useFakeTimers();
}
