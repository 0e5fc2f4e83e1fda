import type { ReactNode } from 'react';
import { Anchor, Group } from '@mantine/core';
import { Link } from 'react-router-dom';

/** Head of the register's editors: the way back on the left, the actions on the right, the title below in full. */
export function EditorHead({ back, backLabel, actions, children }: { back: string; backLabel: string; actions: ReactNode; children: ReactNode }) {
  return (
    <>
      <Group justify="space-between" wrap="nowrap">
        <Anchor component={Link} to={back} size="sm">← {backLabel}</Anchor>
        <Group gap="xs" wrap="nowrap">{actions}</Group>
      </Group>
      <Group gap="sm" mt={-8} align="baseline">{children}</Group>
    </>
  );
}
