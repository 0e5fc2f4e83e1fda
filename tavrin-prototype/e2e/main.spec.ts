import { expect, test } from '@playwright/test';
import { ADMIN, useEnglish } from './helpers';

test.describe.serial('main road', () => {
  test('first start sets up the administrator', async ({ page }) => {
    await useEnglish(page);
    await page.goto('/documents');
    await expect(page).toHaveURL(/\/setup$/);
    await page.getByLabel('User name').fill(ADMIN.username);
    await page.getByLabel('Display name').fill(ADMIN.display);
    await page.getByLabel(/^Password/).fill(ADMIN.password);
    await page.getByLabel('Repeat password').fill('different');
    await expect(page.getByText('The passwords do not match')).toBeVisible();
    await page.getByLabel('Repeat password').fill(ADMIN.password);
    await page.getByRole('button', { name: 'Create administrator' }).click();
    await expect(page.getByTestId('current-user')).toHaveText(ADMIN.display);
    await expect(page.getByTestId('stats-wps')).toBeVisible();
    // Setup is over: the page now leads to the login.
    await page.goto('/setup');
    await expect(page).not.toHaveURL(/\/setup$/);
  });
});
