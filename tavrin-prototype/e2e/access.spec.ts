import { expect, test } from '@playwright/test';
import { ADMIN, VIEWER, login, useEnglish } from './helpers';

test.describe.serial('access', () => {
  test('an administrator creates a viewer account', async ({ page }) => {
    await useEnglish(page);
    await login(page, ADMIN.username, ADMIN.password);
    await page.goto('/admin/users');
    await page.getByTestId('new-user').click();
    const dialog = page.getByRole('dialog');
    await dialog.getByLabel(/User name/).fill(VIEWER.username);
    await dialog.getByLabel(/Display name/).fill(VIEWER.display);
    await dialog.getByLabel(/^Password/).fill(VIEWER.password);
    await dialog.getByTestId('user-role').click();
    await page.getByRole('option', { name: 'Betrachter' }).click();
    await dialog.getByTestId('user-save').click();
    await expect(page.getByTestId(`user-${VIEWER.username}`)).toContainText('Betrachter');
  });

  test('a viewer sees documents but cannot change them', async ({ page }) => {
    await useEnglish(page);
    await login(page, VIEWER.username, VIEWER.password);
    await page.goto('/documents');
    await expect(page.getByTestId('new-document')).toHaveCount(0);
    await expect(page.getByTestId('new-folder')).toHaveCount(0);
    await expect(page.getByRole('link', { name: 'Users' })).toHaveCount(0);
    await page.getByTestId('search').fill('WPS-E2E-001-Copy');
    await expect(page.getByTestId('document-row')).toHaveCount(1);
    await page.getByTestId('document-row').click();
    await expect(page.getByTestId('read-only')).toBeVisible();
    await expect(page.getByTestId('save')).toHaveCount(0);
    await expect(page.getByTestId('duplicate')).toHaveCount(0);
    await expect(page.locator('[data-field="bezeichnung"]')).toHaveAttribute('readonly', '');
    await expect(page.locator('[data-testid^="status-"]')).toHaveCount(0);
    // The server decides in the end: a direct change is refused.
    const id = page.url().split('/').pop();
    const answer = await page.request.put(`/api/wps/${id}`, { data: { bezeichnung: 'changed' } });
    expect(answer.status()).toBe(403);
    // The printout stays available to a viewer.
    await expect(page.getByTestId('pdf-download')).toBeEnabled();
  });

  test('a lost session returns to the login and then to the page it was on', async ({ page, context }) => {
    await useEnglish(page);
    await login(page, ADMIN.username, ADMIN.password);
    await page.goto('/documents?tab=wpqr');
    await expect(page.getByTestId('document-table')).toBeVisible();
    await context.clearCookies();
    await page.getByTestId('tab-wps').click();
    await expect(page).toHaveURL(/\/login\?/);
    await expect(page.getByText('Your session has expired')).toBeVisible();
    await page.getByLabel(/User name/).fill(ADMIN.username);
    await page.getByLabel(/^Password/).fill(ADMIN.password);
    await page.getByRole('button', { name: 'Sign in' }).click();
    await expect(page).toHaveURL(/\/documents\?tab=wps/);
  });

  test('a wrong password is refused with the server message', async ({ page }) => {
    await useEnglish(page);
    await page.goto('/login');
    await page.getByLabel(/User name/).fill(ADMIN.username);
    await page.getByLabel(/^Password/).fill('wrong');
    await page.getByRole('button', { name: 'Sign in' }).click();
    await expect(page.getByTestId('login-error')).toHaveText('Invalid username or password');
  });
});
