import { expect, type Page } from '@playwright/test';

export const ADMIN = { username: 'coordinator', display: 'Anna Schmidt', password: 'Weld-ISO-15614!' };
export const VIEWER = { username: 'auditor', display: 'Peter Braun', password: 'Audit-2-Read' };

export async function login(page: Page, username: string, password: string, base = ''): Promise<void> {
  await page.goto(`${base}/login`);
  await page.getByLabel(/Benutzername|User name/).fill(username);
  await page.getByLabel(/^Passwort|^Password/).fill(password);
  await page.getByRole('button', { name: /Anmelden|Sign in/ }).click();
  await expect(page.getByTestId('current-user')).toBeVisible();
}

export async function useEnglish(page: Page): Promise<void> {
  await page.addInitScript(() => localStorage.setItem('tavrin.language', 'en'));
}
