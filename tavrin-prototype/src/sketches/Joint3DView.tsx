import { useEffect, useRef, useState } from 'react';
import { Alert, Box } from '@mantine/core';
import * as THREE from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
import { api } from '../api/client';
import { errorText } from '../ui/errors';

interface Vertices {
  component1: { outlines: [number, number][][] };
  component2: { outlines: [number, number][][] };
  bounding_box: { min_x: number; min_y: number; max_x: number; max_y: number };
}

/** The two cross-sections extruded along the weld, to turn and look at. */
export default function Joint3DView({ query }: { query: Record<string, string> }) {
  const host = useRef<HTMLDivElement>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    const element = host.current;
    if (!element) return undefined;
    let disposed = false;
    const width = element.clientWidth || 800;
    const height = 460;
    const renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
    renderer.setSize(width, height);
    renderer.setPixelRatio(window.devicePixelRatio);
    element.appendChild(renderer.domElement);
    const scene = new THREE.Scene();
    scene.background = new THREE.Color(0xf4f5f7);
    const camera = new THREE.PerspectiveCamera(40, width / height, 0.1, 10000);
    const controls = new OrbitControls(camera, renderer.domElement);
    scene.add(new THREE.AmbientLight(0xffffff, 0.6));
    const light = new THREE.DirectionalLight(0xffffff, 0.9);
    light.position.set(1, 2, 3);
    scene.add(light);
    let frame = 0;
    const animate = () => {
      if (disposed) return;
      controls.update();
      renderer.render(scene, camera);
      frame = requestAnimationFrame(animate);
    };

    const { display_dimensions: _ignored, ...params } = query;
    api
      .get<Vertices>('/api/joint-vertices', params)
      .then((data) => {
        if (disposed) return;
        const box = data.bounding_box;
        const size = Math.max(box.max_x - box.min_x, box.max_y - box.min_y, 1);
        const depth = size * 1.2;
        const colors = [0x7d8ba8, 0xa8927d];
        [data.component1, data.component2].forEach((component, index) => {
          for (const outline of component.outlines) {
            if (outline.length < 3) continue;
            const shape = new THREE.Shape(outline.map(([x, y]) => new THREE.Vector2(x, y)));
            const geometry = new THREE.ExtrudeGeometry(shape, { depth, bevelEnabled: false });
            const mesh = new THREE.Mesh(geometry, new THREE.MeshStandardMaterial({ color: colors[index], metalness: 0.4, roughness: 0.5, side: THREE.DoubleSide }));
            mesh.position.z = -depth / 2;
            scene.add(mesh);
          }
        });
        const cx = (box.min_x + box.max_x) / 2;
        const cy = (box.min_y + box.max_y) / 2;
        controls.target.set(cx, cy, 0);
        camera.position.set(cx + size * 1.1, cy + size * 0.8, size * 1.6);
        animate();
      })
      .catch((e) => !disposed && setError(errorText(e)));

    return () => {
      disposed = true;
      cancelAnimationFrame(frame);
      controls.dispose();
      renderer.dispose();
      element.removeChild(renderer.domElement);
    };
  }, [query]);

  return (
    <>
      {error && <Alert color="red">{error}</Alert>}
      <Box ref={host} w="100%" h={460} data-testid="joint-3d-view" />
    </>
  );
}
