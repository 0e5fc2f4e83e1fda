import type { ReactNode } from 'react';
import { Paper, SimpleGrid, Title } from '@mantine/core';

export function Section({ title, children, cols = 4, id }: { title: string; children: ReactNode; cols?: number; id?: string }) {
  return (
    <Paper withBorder p="md" id={id}>
      <Title order={5} mb="sm" c="indigo.9">{title}</Title>
      {cols > 0 ? <SimpleGrid cols={{ base: 2, lg: cols }} spacing="sm" verticalSpacing={6}>{children}</SimpleGrid> : children}
    </Paper>
  );
}
