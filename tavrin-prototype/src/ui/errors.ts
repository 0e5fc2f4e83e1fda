import { notifications } from '@mantine/notifications';
import { ApiError } from '../api/client';

/** The server's message for one field of a refused body, if it named that field. */
export function fieldError(error: unknown, field: string): string | undefined {
  return error instanceof ApiError ? error.fieldErrors[field] : undefined;
}

export function errorText(error: unknown): string {
  if (error instanceof ApiError) return error.message;
  if (error instanceof Error) return error.message;
  return String(error);
}

export function notifyError(error: unknown, title?: string): void {
  if (error instanceof ApiError && error.status === 401) return; // the login screen says it
  notifications.show({ color: 'red', title, message: errorText(error), autoClose: 8000 });
}

export function notifySuccess(message: string): void {
  notifications.show({ color: 'teal', message, autoClose: 3000 });
}
